#ifndef EDECKSURVEY_H
#define EDECKSURVEY_H

#include <QByteArray>
#include <QString>

#include <atomic>
#include <map>
#include <vector>

// Reads a deck through the importer's own scanner and finds what decides its
// import: the lines that are, or nearly are, keyword lines, and for each element
// block the records that follow its header, counted as the importer consumes
// them (a type-134 record is one line; any other type is passed over as
// ESkain::skipRecord passes it over). Memory grows with the number of such
// lines, not with the deck's size.
class EDeckSurvey
{
public:
    enum class Keyword { Nodes, Elements };
    enum class Form {
        Exact,         // the importer reads it: "COORDINATES" or "CONNECTIVITY" alone
        OtherCase,     // the keyword in another letter case or with blanks or tabs around it
        ControlInside, // the keyword, then a NUL or a carriage return in the line
        BytesBefore,   // a byte-order mark or other bytes that are no text before the keyword
    };
    struct KeywordLine {
        qint64 row;
        Keyword keyword;
        Form form;
        QByteArray text; // as the scanner delivers the line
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
        bool headerHasCount; // the header's first field is an integer
        qint64 headerCount;
        qint64 records; // records that follow the header
        std::map<int, qint64> recordsByType;
    };

    // Stops between lines once the flag is set (null: never).
    explicit EDeckSurvey(const std::atomic<bool> *cancelled = nullptr);

    // False when the deck cannot be opened or the survey was cancelled.
    bool read(const QString &deckName);

    const std::vector<KeywordLine> &keywordLines() const { return keywords; }
    const std::vector<NodeBlock> &nodeBlocks() const { return nodes; }
    const std::vector<ElementBlock> &elementBlocks() const { return blocks; }
    qint64 lineCount() const { return lines; }
    // The first line as delivered holds a carriage return with text after it:
    // with lone "\r" line ends the whole deck reads as one line.
    bool firstLineHoldsCarriageReturn() const { return firstLineCarriageReturn; }

    static const char *keywordText(Keyword keyword);
    // A line for the terminal: control and non-ASCII bytes as C escapes, so that
    // a NUL or a stray "\r" shows where it stands.
    static QString quoted(const QByteArray &line);

private:
    bool findKeywordLines(const QByteArray &fileName);
    bool countBlockRecords(const QByteArray &fileName);
    bool isCancelled(qint64 row) const;

    const std::atomic<bool> *cancelFlag;
    std::vector<KeywordLine> keywords;
    std::vector<NodeBlock> nodes;
    std::vector<ElementBlock> blocks;
    qint64 lines = 0;
    bool firstLineCarriageReturn = false;
};

#endif // EDECKSURVEY_H
