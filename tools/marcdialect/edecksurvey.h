#ifndef EDECKSURVEY_H
#define EDECKSURVEY_H

#include "marcdialect.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <vector>

// Reads a deck and finds what decides its import: the lines that are, or nearly
// are, keyword lines, for each element block the records that follow its
// header, counted as the importer consumes them (MarcDialect::passRecordRest),
// and the `$` comment and blank lines inside blocks, which the importer cannot
// pass over. The lines as the scanner delivers them are read in large blocks, the
// deck cut into spans that threads survey at once and that are joined into the
// answer of one pass from the start (where a span was surveyed from a state it
// did not start in, it is surveyed again); where a record line takes the
// scanner to be sure of, the importer's own scanner counts them all once more.
// Memory grows with the number of keyword lines, not with the deck's size. A
// deck bound to edits (EEditedDeck) is read through them.
class EDeckSurvey
{
public:
    using Keyword = MarcDialect::Keyword;
    using Form = MarcDialect::KeywordForm;
    using LineKind = MarcDialect::LineKind;
    struct KeywordLine {
        qint64 row;
        Keyword keyword;
        Form form;
        QByteArray text;    // as the scanner delivers the line
        qint64 offset;      // of the line's first byte in the deck
        qint64 size;        // of the line in the deck, its line end included
        QByteArray lineEnd; // "\n", "\r\n", or none on a last line without one
    };
    struct NodeBlock {
        qint64 keywordRow;
        qint64 headerRow;
        bool headerHasCount; // the header's first two fields are integers
        qint64 headerCount;
    };
    struct ElementBlock {
        qint64 keywordRow;
        qint64 headerRow;
        qint64 headerOffset; // of the header line's first byte in the deck
        bool headerHasCount; // the header's first field is an integer
        qint64 headerCount;
        qint64 records; // records that follow the header
        std::map<int, qint64> recordsByType;
    };
    // A `$` comment or blank line among the records that the importer reads of a
    // block: it would take it for a record.
    struct PassedLine {
        qint64 row;
        qint64 offset; // of the line's first byte in the deck
        qint64 size;   // its line end included
        Keyword block;
        LineKind kind;
        qint64 recordsBefore; // of its block
    };

    // Stops once the flag is set (null: never). `blockBytes`: the size of the
    // blocks the lines are read in (tests make lines straddle them).
    explicit EDeckSurvey(const std::atomic<bool> *cancelled = nullptr, int blockBytes = 1 << 20);

    // False when the deck cannot be opened or read (errorString() says why) or
    // the survey was cancelled.
    bool read(const QString &deckName);
    // The system's reason when read() failed on the deck; empty after a cancel.
    QString errorString() const { return m_error; }
    // errno or EDeckFile::NotRegular when the deck could not be opened; else 0.
    int openError() const { return m_openFailure; }

    const std::vector<KeywordLine> &keywordLines() const { return m_keywords; }
    const std::vector<NodeBlock> &nodeBlocks() const { return m_nodes; }
    const std::vector<ElementBlock> &elementBlocks() const { return m_blocks; }
    // In deck order.
    const std::vector<PassedLine> &passedLines() const { return m_passed; }
    qint64 lineCount() const { return m_lines; }
    // The deck's size in bytes as read.
    qint64 byteCount() const { return m_bytes; }
    // The first line as delivered holds a carriage return with text after it:
    // with lone "\r" line ends the whole deck reads as one line.
    bool firstLineHoldsCarriageReturn() const { return m_firstLineCarriageReturn; }

    // The element records are counted through the scanner from the deck's start
    // (as the importer reads them), not by the survey's own reading of the
    // lines where that is sure of them. For tests: the two must agree.
    void setRecordsThroughScanner(bool always) { m_recordsThroughScanner = always; }
    // The spans the deck is cut into, at most (0: as many as the cores take;
    // 1: one pass from the start). For tests: the answer is the same.
    void setSpans(int spans) { m_maxSpans = spans; }

    // Whether the last read() had the scanner count the records (some record
    // line was one that only the scanner can be sure of, or it was asked to).
    bool recordsCountedByScanner() const { return m_countedByScanner; }
    // The spans the last read() was surveyed in, and how many of them again.
    int spansSurveyed() const { return m_spansSurveyed; }
    int spansSurveyedAgain() const { return m_spansAgain; }

    // How a field of a plain record line reads, as the scanner reads it.
    enum class Field { Integer, NotInteger, Unsure };

    static const char *keywordText(Keyword keyword) { return MarcDialect::keywordText(keyword); }
    // A line for the terminal: control and non-ASCII bytes as C escapes, so that
    // a NUL or a stray "\r" shows where it stands.
    static QString quoted(const QByteArray &line);

private:
    struct LineReader;
    struct Line;
    struct DeckBytes;
    // Where the line reader stands in the deck's blocks.
    enum class State { Outside, NodeHeader, ElementHeader, Records, Continuation, NodeRecords };
    bool surveyLines(const DeckBytes &deck);
    bool surveySpans(const DeckBytes &deck, int spans);
    // Reads the lines of [from, to), which start and end at line starts (or at
    // the deck's end), on from the state the survey stands in.
    bool surveyRange(const DeckBytes &deck, qint64 from, qint64 to);
    // A span's survey, made from the state Records, joined on to this one.
    void join(EDeckSurvey &span);
    bool countBlockRecords(const QByteArray &fileName);
    bool placePassedLines(const DeckBytes &deck);
    void lineRead(const Line &line, bool candidate);
    void passedLine(const Line &line, LineKind kind);
    void recordCounted()
    {
        if (!m_pending.empty())
            keepPending();
    }
    void keepPending();
    void closeBlock();
    void nodeBlockEnded();
    void leaveBlockUnsure();
    void fileEnded();
    bool isCancelled() const;
    void reset();

    const std::atomic<bool> *m_cancelFlag;
    int m_blockSize;
    int m_maxSpans = 0;
    QString m_error;
    int m_openFailure = 0;
    std::vector<KeywordLine> m_keywords;
    std::vector<NodeBlock> m_nodes;
    std::vector<ElementBlock> m_blocks;
    std::vector<PassedLine> m_passed;
    qint64 m_lines = 0;
    qint64 m_bytes = 0;
    bool m_firstLineCarriageReturn = false;
    bool m_recordsThroughScanner = false;
    bool m_recordsUnsure = false;
    bool m_countedByScanner = false;
    int m_spansSurveyed = 0;
    int m_spansAgain = 0;
    State m_state = State::Outside;
    Keyword m_pendingKeyword = Keyword::Nodes;
    ElementBlock m_openBlock{};
    qint64 m_storedRecords = 0; // of the open block, beside its recordsByType
    qint64 m_nodesLeft = 0;     // of the open node block, still to read
    qint64 m_nodeRecords = 0;   // of the open node block, read
    // Comment and blank lines of the open block since its last record: inside
    // it if another record follows.
    std::vector<PassedLine> m_pending;
    // A span's survey: whether it stands at the deck's first line, and, made
    // from the state Records, the block it was in at its start, once closed.
    bool m_atDeckStart = true;
    bool m_spanBlockClosed = false;
    ElementBlock m_spanBlock{};
    size_t m_spanBlockPassed = 0; // of m_passed, kept in that block
    // Or, made from the state NodeRecords, the node block it started in.
    bool m_inSpanNodeBlock = false;
    bool m_spanBlockUnsure = false; // a line there only the scanner is sure of
    qint64 m_spanNodeRecords = 0;
};

#endif // EDECKSURVEY_H
