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
// are, keyword lines, and for each element block the records that follow its
// header, counted as the importer consumes them (MarcDialect::passRecordRest),
// through the importer's own scanner. Two passes: the lines as the scanner
// delivers them, read in large blocks; then the scanner from the start to the
// end of the last element block. Memory grows with the number of keyword lines,
// not with the deck's size.
class EDeckSurvey
{
public:
    using Keyword = MarcDialect::Keyword;
    using Form = MarcDialect::KeywordForm;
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
    // Called once, on the reading thread, when the first element block whose
    // header gives a count has had `records` records counted as its lines are
    // read: the survey so far, that block, and the deck's offsets of the block's
    // first record and of the line reached. For work that may start meanwhile.
    using UnderWay = std::function<void(const EDeckSurvey &, const ElementBlock &, qint64, qint64)>;
    void setRecordsUnderWay(qint64 records, UnderWay callback)
    {
        m_underWayRecords = records;
        m_underWay = std::move(callback);
    }

    // Whether the last read() counted the records through the scanner.
    bool recordsCountedByScanner() const { return m_recordsUnsure; }

    // How a field of a plain record line reads, as the scanner reads it.
    enum class Field { Integer, NotInteger, Unsure };

    static const char *keywordText(Keyword keyword) { return MarcDialect::keywordText(keyword); }
    // A line for the terminal: control and non-ASCII bytes as C escapes, so that
    // a NUL or a stray "\r" shows where it stands.
    static QString quoted(const QByteArray &line);

private:
    struct LineReader;
    struct Line;
    // Where the line reader stands in the deck's blocks.
    enum class State { Outside, NodeHeader, ElementHeader, Records, Continuation };
    bool findKeywordLines(const QByteArray &fileName);
    bool countBlockRecords(const QByteArray &fileName);
    void lineRead(const Line &line, bool candidate);
    void closeBlock();
    void recordCounted(qint64 reachedOffset)
    {
        if (m_openBlock.records == m_underWayRecords && m_underWay && !m_underWayCalled) {
            m_underWayCalled = true;
            m_underWay(*this, m_openBlock, m_recordsOffset, reachedOffset);
        }
    }
    void fileEnded();
    bool isCancelled() const;

    const std::atomic<bool> *m_cancelFlag;
    int m_blockSize;
    QString m_error;
    int m_openFailure = 0;
    std::vector<KeywordLine> m_keywords;
    std::vector<NodeBlock> m_nodes;
    std::vector<ElementBlock> m_blocks;
    qint64 m_lines = 0;
    qint64 m_bytes = 0;
    bool m_firstLineCarriageReturn = false;
    bool m_recordsThroughScanner = false;
    bool m_recordsUnsure = false;
    State m_state = State::Outside;
    Keyword m_pendingKeyword = Keyword::Nodes;
    ElementBlock m_openBlock{};
    qint64 m_storedRecords = 0; // of the open block, beside its recordsByType
    qint64 m_recordsOffset = 0; // of the open block's first record
    qint64 m_underWayRecords = 0;
    UnderWay m_underWay;
    bool m_underWayCalled = false;
};

#endif // EDECKSURVEY_H
