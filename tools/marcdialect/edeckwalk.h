#ifndef EDECKWALK_H
#define EDECKWALK_H

#include "eelementtable.h"
#include "marcdialect.h"

#include <ecancelpoll.h>
#include <escanwatch.h>
#include <eskain.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

// One pass over a deck through the importer's own scanner, for every reader of
// decks on the tools' side: one keyword loop, and for each block its header and
// its records handed to a handler, which reads nothing itself. The walk knows
// the lines of a deck once: keyword lines, block headers, node and element
// records (an element record over further lines by the 16-field rule of
// marcdialect.h), `$` comment and blank lines, the lines between blocks, the end
// of the file; it looks at the cancel flag and reports progress.
//
// Two readings:
// - Tools: keyword lines in any letter case with blanks or tabs around them; a
//   block's records end at the first line that is none of record, `$` comment or
//   blank line (those are passed over); of a header count above 0, that many
//   records are taken, as the importer takes them, and the records after them
//   are counted but not handed on.
// - Importer: the plugin's own reading (exact keyword lines; exactly the count
//   of a header above 0, none for a count of 0 or less; a block ends short at a
//   line that is no record, where the importer fails), for accounts of an import.
//
// A handler derives from EDeckWalk::Handler and hides the calls it needs; they
// are called directly (no virtual call per record), so the walk is a template
// compiled into each handler's reader. Progress and cancel are looked at every
// ECancelPoll::Stride lines or records.
class EDeckWalk
{
public:
    using Keyword = MarcDialect::Keyword;
    enum class Reading { Tools, Importer };
    enum class Failure { None, Open, Read, Format, Cancelled, Stopped };
    using LineKind = MarcDialect::LineKind;

    struct Header {
        Keyword keyword;
        bool exact;        // a line the importer starts a block at
        qint64 keywordRow; // of the keyword line
        qint64 row;        // of the header line
        bool hasCount;     // its fields up to the count are integers
        int dimension;     // node blocks: the first field
        int count;         // the second field of a node header, the first of an element header
        // The keyword line as the scanner delivered it (valid in header() only).
        const char *line;
        int lineSize;
        // Where the header's fields stopped being integers, when !hasCount: the
        // field the importer names ("Node dimension") and its position.
        const char *missing;
        int failedRow;
        int failedColumn;
        // The records the importer takes; -1 when the header gives no count above 0.
        qint64 announced() const { return hasCount && count > 0 ? count : -1; }
    };
    // A block as it ended.
    struct Block {
        Header header;
        qint64 records;     // the records that followed the header, all of them
        qint64 passedLines; // `$` comment and blank lines among them
        qint64 endRow;      // of the line that ended it; at the end of the file, the row after the last line
        int endColumn;      // where the record's first field failed there (0: at the count, or the file's end)
        bool fileEnded;     // the file ended inside the block
        // The records handed on: as many as the header announces, as far as they go.
        qint64 taken() const { return header.announced() < 0 ? records : std::min(records, header.announced()); }
        // Records past the count, or missing before it (0: as announced, or no count above 0).
        qint64 surplus() const
        {
            return header.announced() < 0 ? 0 : std::max<qint64>(0, records - header.announced());
        }
        qint64 missing() const
        {
            return header.announced() < 0 ? 0 : std::max<qint64>(0, header.announced() - records);
        }
    };
    struct ElementRecord {
        int id;
        int type;
        const int *nodes; // as the deck gives them
        int nodeCount;
        bool moreFields; // the record holds more fields than the nodes read of it
    };

    // The calls a walk makes, each doing nothing here. A false return stops the
    // walk (Failure::Stopped, or Format after failFormat()).
    struct Handler {
        // Whether node records are read past their ID (x, y, z as reals, the
        // importer's format errors); else node() gets null coordinates.
        static constexpr bool ReadsCoordinates = false;
        bool header(const Header &) { return true; }
        bool node(int /*id*/, const double * /*xyz*/) { return true; }
        // How many nodes of an element record of this type to read and hand to
        // element(); 0 passes the record over as the importer does.
        int elementNodes(int /*type*/) { return 0; }
        bool element(const ElementRecord &) { return true; }
        // A `$` comment or blank line inside a block (Tools only), passed over.
        void passedLine(qint64 /*row*/, LineKind) {}
        bool blockEnd(const Block &) { return true; }
        // Every line between blocks that is no keyword line, as the scanner
        // delivers it (after a block, the line that ended it, from its first field
        // that is no record's).
        bool otherLine(const char * /*text*/, int /*size*/, qint64 /*row*/) { return true; }
    };

    // Stops once the flag is set (null: only the thread's scan watch's flag).
    explicit EDeckWalk(Reading reading = Reading::Tools, const std::atomic<bool> *cancelFlag = nullptr);

    // Called on the walking thread at the start, every ECancelPoll::Stride lines
    // or records, and at a walk's end: the deck's offset of the line reached and
    // the deck's size.
    using Progress = std::function<void(qint64 bytesRead, qint64 deckBytes)>;
    void setProgress(Progress progress) { m_progress = std::move(progress); }

    // Walks the deck; false when it cannot be opened or read, on a format error
    // of a record read for the handler, on cancel, or when the handler stops it.
    template <class H>
    bool run(const QString &deckName, H &handler);

    // For a handler: fails the walk with a format error in the importer's words
    // ("Format Error: Element Node must be integer(Row:3, Col:14)"); returns false.
    bool failFormat(const char *what, const char *kind, int row, int column);

    Failure failure() const { return m_failure; }
    // The importer's words for a failure: "Format Error: ...", "Can not open
    // data file: deck.dat", "Can not read data file: deck.dat", "Cancelled by user!".
    QString errorString() const { return m_error; }
    // For a deck that cannot be opened: errno, or EDeckFile::NotRegular; else 0.
    int openError() const { return m_openError; }
    // Where a format error stands (1-based), else 0.
    int row() const { return m_row; }
    int column() const { return m_column; }
    // The lines of the deck, once walked to its end.
    qint64 lineCount() const { return m_lines; }
    // The first line holds a carriage return with text after it: with lone "\r"
    // line ends the whole deck reads as one line.
    bool firstLineHoldsCarriageReturn() const { return m_firstLineCarriageReturn; }
    qint64 deckBytes() const { return m_deckBytes; }

    // What is past a header's count or missing before it, in one wording for
    // every path ("the CONNECTIVITY block announces 70 elements; 64 follow"); empty
    // where the records are as announced.
    static QString countText(const Block &block);
    // countText as a line of the tools' notes: "line 6: the CONNECTIVITY block ...",
    // at the header's row.
    static QString countNote(const Block &block);

    // For otherLine() and passedLine(): whether the line handed on was cut at the
    // scanner's line buffer (LineBufferSize - 1 bytes), and the whole of it, as
    // the scanner would deliver it uncut (read again from the deck; for the rare
    // long line).
    bool lineCut() const;
    QByteArray wholeLine() const;

    // Whether a delivered line starts a block in this reading, and which.
    bool isKeyword(const char *text, int size, Keyword *keyword, bool *exact) const;

private:
    static constexpr int LineSize = MarcDialect::LineBufferSize;
    // block()'s returns other than the size of the line that ended the block.
    static constexpr int FileEnded = -1;
    static constexpr int Stop = -2;
    static constexpr int Continue = -3; // of the record loops: the block goes on, or ends at its count

    bool open(const QString &deckName);
    // Reads the rest of the scanner's line into m_line, noting its row and place.
    int readLineBetween()
    {
        m_pendingRow = m_scanner.row();
        m_lineStart = m_scanner.lineOffset();
        const int size = m_scanner.readLine(m_line, LineSize);
        m_lineEnd = m_scanner.lineOffset();
        m_lineSize = size;
        return size;
    }
    bool finish(const QString &deckName);
    bool cancelled();
    void reportProgress();
    // At each stride: the progress reported; false on cancel.
    bool lookAround();
    // A block's records as a record loop counts them: in locals, where the scanner's
    // calls cannot touch them, kept in the block when it is handed on and at every
    // way out of the loop. Records up to the header's count above 0 are taken (handed
    // on); in the importer's reading none follow them.
    struct RecordCount {
        RecordCount(Block &counted, Reading reading)
            : block(counted),
              count(counted.records),
              taken(counted.header.announced() < 0 ? std::numeric_limits<qint64>::max() : counted.header.announced()),
              stopsAtCount(reading == Reading::Importer)
        {
        }
        ~RecordCount() { block.records = count; }
        // The importer's count is read: no record follows in its reading.
        bool atCount() const { return stopsAtCount && count == taken; }
        // One more record: whether it is taken.
        bool take() { return count++ < taken; }
        RecordCount(const RecordCount &) = delete;
        RecordCount &operator=(const RecordCount &) = delete;
        // One step of the loop: true at every ECancelPoll::Stride-th.
        bool step()
        {
            if (++sinceLook < ECancelPoll::Stride)
                return false;
            sinceLook = 0;
            return true;
        }
        Block &kept()
        {
            block.records = count;
            return block;
        }
        Block &block;
        qint64 count;
        const qint64 taken;
        const bool stopsAtCount;
        qint64 sinceLook = 0;
    };
    // The coordinates of a node record not read for the handler: on the read-ahead
    // tape each is one load, and the line's end is then found at once, where
    // passing fields unread leaves the tape. A field that is no real ends it.
    void passCoordinates()
    {
        double coordinate;
        for (int n = 0; n < 3 && m_scanner.getReal(&coordinate); ++n) {
        }
    }
    int stopped()
    {
        if (m_failure == Failure::None)
            m_failure = Failure::Stopped;
        return Stop;
    }
    template <class H>
    int block(H &handler, Keyword keyword, bool exact, qint64 keywordRow, int lineSize);
    template <class H>
    int nodeRecords(H &handler, Block &block);
    template <class H>
    int elementRecords(H &handler, Block &block);
    // After a record's first field failed (or, `idRead`, its second): the line
    // passed over inside the block (Continue), or the line that ends it (its
    // size), or FileEnded. A line that starts with a lone integer is no comment or
    // blank line, whatever follows it: it ends the block.
    template <class H>
    int lineAfterRecords(H &handler, Block &block, bool idRead);
    template <class H>
    bool elementRecord(H &handler, int id, int type);

    Reading m_reading;
    const std::atomic<bool> *m_cancelFlag;
    Progress m_progress;
    ESkain m_scanner;
    ECancelPoll m_poll;
    qint64 m_deckBytes = 0;
    qint64 m_lines = 0;
    bool m_firstLineCarriageReturn = false;
    // The line last read into m_line: its row, and where it starts and ends in the deck.
    qint64 m_pendingRow = 0;
    qint64 m_lineStart = 0;
    qint64 m_lineEnd = 0;
    int m_lineSize = 0;
    QString m_deckName;
    Failure m_failure = Failure::None;
    QString m_error;
    int m_openError = 0;
    int m_row = 0;
    int m_column = 0;
    char m_line[LineSize];
};

template <class H>
bool EDeckWalk::run(const QString &deckName, H &handler)
{
    // The scanner counts into the thread's watch, or one of the walk's own.
    std::unique_ptr<EScanWatch> ownWatch;
    if (!EScanWatch::current())
        ownWatch = std::make_unique<EScanWatch>(m_cancelFlag);
    EScanWatch::Scope scope(ownWatch ? ownWatch.get() : EScanWatch::current());
    // Closed on every way out, before the watch its read-ahead workers count into goes.
    const struct Closer {
        ESkain &scanner;
        ~Closer() { scanner.close(); }
    } closer{m_scanner};
    if (!open(deckName))
        return false;
    int size = readLineBetween();
    qint64 row = m_pendingRow;
    // Old Mac files end their lines with a lone "\r", which ends no line here.
    m_firstLineCarriageReturn = size > 1 && std::memchr(m_line, '\r', size_t(size - 1)) != nullptr;
    while (size >= 0) {
        if (m_poll.look() && !lookAround())
            return false;
        Keyword keyword;
        bool exact;
        if (isKeyword(m_line, size, &keyword, &exact)) {
            size = block(handler, keyword, exact, row, size);
            if (size == Stop)
                return false;
            row = m_pendingRow;
            continue;
        }
        if (!handler.otherLine(m_line, size, row)) {
            stopped();
            return false;
        }
        size = readLineBetween();
        row = m_pendingRow;
    }
    return finish(deckName);
}

template <class H>
int EDeckWalk::block(H &handler, Keyword keyword, bool exact, qint64 keywordRow, int lineSize)
{
    Header header{keyword, exact, keywordRow, m_scanner.row(), false, 0, 0, m_line, lineSize, nullptr, 0, 0};
    if (keyword == Keyword::Nodes) {
        header.missing = "Node dimension";
        if (m_scanner.getLong(&header.dimension)) {
            header.missing = "Node number";
            header.hasCount = m_scanner.getLong(&header.count);
        }
    } else {
        header.missing = "Element number";
        header.hasCount = m_scanner.getLong(&header.count);
    }
    if (!header.hasCount) {
        header.failedRow = m_scanner.row();
        header.failedColumn = m_scanner.column();
    }
    if (!handler.header(header))
        return stopped();
    Block block{header, 0, 0, 0, 0, false};
    const bool records = header.hasCount && (header.announced() > 0 || m_reading == Reading::Tools);
    char none[1];
    // A keyword line as the last line: the file ends before the header.
    const bool headerLine = m_scanner.readLine(none, 1) >= 0;
    int next;
    if (!headerLine) {
        block.fileEnded = true;
        next = FileEnded;
    } else if (!records) {
        next = Continue;
    } else {
        next = keyword == Keyword::Nodes ? nodeRecords(handler, block) : elementRecords(handler, block);
        if (next == Stop)
            return Stop;
    }
    if (next == Continue) {
        // The importer's count is read, or none was to be: the next line is one between blocks.
        block.endRow = m_scanner.row();
        next = readLineBetween();
    }
    if (block.fileEnded)
        block.endRow = m_scanner.row();
    if (!handler.blockEnd(block))
        return stopped();
    return next;
}

template <class H>
int EDeckWalk::nodeRecords(H &handler, Block &block)
{
    RecordCount records(block, m_reading);
    char none[1];
    for (;;) {
        if (records.atCount())
            return Continue;
        if (records.step() && !lookAround())
            return Stop;
        int id;
        if (!m_scanner.getLong(&id)) {
            const int next = lineAfterRecords(handler, records.kept(), false);
            if (next == Continue)
                continue;
            return next;
        }
        const bool taken = records.take();
        if (taken) {
            if (H::ReadsCoordinates) {
                double xyz[3];
                if (!m_scanner.getReal(&xyz[0]))
                    return failFormat("Node X coordinate", "real", m_scanner.row(), m_scanner.column()), Stop;
                if (!m_scanner.getReal(&xyz[1]))
                    return failFormat("Node Y coordinate", "real", m_scanner.row(), m_scanner.column()), Stop;
                if (!m_scanner.getReal(&xyz[2]))
                    return failFormat("Node Z coordinate", "real", m_scanner.row(), m_scanner.column()), Stop;
                if (!handler.node(id, xyz))
                    return stopped();
            } else if (!handler.node(id, nullptr)) {
                return stopped();
            }
        }
        if (!H::ReadsCoordinates || !taken)
            passCoordinates();
        m_scanner.readLine(none, 1);
    }
}

template <class H>
int EDeckWalk::elementRecords(H &handler, Block &block)
{
    RecordCount records(block, m_reading);
    for (;;) {
        if (records.atCount())
            return Continue;
        if (records.step() && !lookAround())
            return Stop;
        int id;
        int type;
        const bool idRead = m_scanner.getLong(&id);
        if (idRead) {
            if (m_scanner.getLong(&type)) {
                if (!records.take()) {
                    MarcDialect::passRecordRest(m_scanner, type);
                } else if (!elementRecord(handler, id, type)) {
                    return m_failure == Failure::Format ? Stop : stopped();
                }
                continue;
            }
            if (records.stopsAtCount) {
                // The importer fails at the type: for an account, the block ends there.
                block.endRow = m_scanner.row();
                block.endColumn = m_scanner.column();
                return readLineBetween();
            }
            // A line that starts with one integer is no record: it ends the block, its rest read as any line.
        }
        const int next = lineAfterRecords(handler, records.kept(), idRead);
        if (next != Continue)
            return next;
    }
}

template <class H>
int EDeckWalk::lineAfterRecords(H &handler, Block &block, bool idRead)
{
    const int column = m_scanner.column();
    const int size = readLineBetween();
    const qint64 row = m_pendingRow;
    if (size < 0) {
        block.fileEnded = true;
        return FileEnded;
    }
    if (m_reading == Reading::Tools && !idRead) {
        const LineKind kind = MarcDialect::lineKind(m_line, size);
        if (kind != LineKind::None) {
            ++block.passedLines;
            handler.passedLine(row, kind);
            return Continue;
        }
    }
    block.endRow = row;
    block.endColumn = column;
    return size;
}

template <class H>
bool EDeckWalk::elementRecord(H &handler, int id, int type)
{
    const int count = std::min(handler.elementNodes(type), int(EElementType::MaxNodes));
    if (count <= 0) {
        MarcDialect::passRecordRest(m_scanner, type);
        return true;
    }
    int nodes[EElementType::MaxNodes];
    int fieldsOnLine = 2;
    for (int n = 0; n < count; ++n) {
        if (!m_scanner.getLong(&nodes[n])) {
            // A full line goes on in the next one; a shorter one ends the record short.
            if (fieldsOnLine < MarcDialect::FieldsOfAContinuedLine)
                return failFormat("Element Node", "integer", m_scanner.row(), m_scanner.column());
            char none[1];
            m_scanner.readLine(none, 1);
            fieldsOnLine = 0;
            if (!m_scanner.getLong(&nodes[n]))
                return failFormat("Element Node", "integer", m_scanner.row(), m_scanner.column());
        }
        ++fieldsOnLine;
    }
    const bool more = MarcDialect::passRecordRestAfterNodes(m_scanner, type);
    return handler.element(ElementRecord{id, type, nodes, count, more});
}

#endif // EDECKWALK_H
