#include "edecksurvey.h"

#include <decodestring.h>
#include <edeckedits.h>
#include <ecancelpoll.h>
#include <edeckfile.h>
#include <escanwatch.h>
#include <eskain.h>
#include <ethreadfanout.h>
#include <numberbytes.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using NumberBytes::isDigit;
using NumberBytes::isSeparator;

using MarcDialect::LineBufferSize;
// The most the scanner delivers of a line.
constexpr int Delivered = LineBufferSize - 1;
// A deck is cut into spans of at least this size, a few for each thread.
constexpr qint64 MinSpanBytes = qint64(4) << 20;
constexpr int SpansPerThread = 4;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One field as the scanner's getLong reads it, from p: an integer (p then past
// it), no integer (the scanner's getLong would fail), or Unsure for what only the
// scanner decides (a sign, more than nine digits).
EDeckSurvey::Field integerField(const char *&p, const char *end, int *value)
{
    while (p < end && isSeparator(*p))
        ++p;
    if (p == end || !isDigit(*p))
        return p < end && (*p == '+' || *p == '-') ? EDeckSurvey::Field::Unsure : EDeckSurvey::Field::NotInteger;
    const char *digits = p;
    int number = 0;
    while (p < end && isDigit(*p)) {
        if (p - digits == 9)
            return EDeckSurvey::Field::Unsure;
        number = number * 10 + (*p - '0');
        ++p;
    }
    if (p < end && !isSeparator(*p))
        return *p == '+' || *p == '-' ? EDeckSurvey::Field::Unsure : EDeckSurvey::Field::NotInteger;
    *value = number;
    return EDeckSurvey::Field::Integer;
}

// The usual line of an element block, quickly: a plain integer ID, then the
// stored type. Reads up to the '\n' at `newline` and no further.
inline bool isStoredRecord(const char *p, const char *newline)
{
    while (isSeparator(*p))
        ++p;
    const char *digits = p;
    while (isDigit(*p))
        ++p;
    if (p == digits || p - digits > 9 || !isSeparator(*p))
        return false;
    while (isSeparator(*p))
        ++p;
    if (p + 3 > newline || p[0] != '1' || p[1] != '3' || p[2] != '4')
        return false;
    const char after = p[3];
    return isSeparator(after) || after == '\n' || (after == '\r' && p + 4 == newline);
}

// The fields of a line as skipRecord counts them, for a line of digits and
// separators only; -1 for any other line.
int plainFieldCount(const char *p, const char *end)
{
    int fields = 0;
    bool inField = false;
    for (; p < end; ++p) {
        if (isSeparator(*p)) {
            inField = false;
        } else if (isDigit(*p)) {
            fields += !inField;
            inField = true;
        } else {
            return -1;
        }
    }
    return fields;
}

} // namespace

// A line that goes on past the end of a block read: the bytes the scanner
// would deliver of it, and where its last bytes that are no blank or tab lie.
struct EDeckSurvey::LineReader {
    qint64 offset = -1; // of the line's first byte; -1: no line pending
    QByteArray head;    // its first bytes, as many as the scanner may deliver
    qint64 seen = 0;
    qint64 lastNonBlank = -1;
    qint64 beforeLastNonBlank = -1;
    char lastByte = '\0';

    void start(qint64 at)
    {
        offset = at;
        head.clear();
        seen = 0;
        lastNonBlank = beforeLastNonBlank = -1;
    }
    void add(const char *begin, const char *end)
    {
        if (begin == end)
            return;
        if (head.size() < Delivered)
            head.append(begin, int(std::min<qint64>(end - begin, Delivered - head.size())));
        const char *last = end;
        while (last > begin && isBlank(last[-1]))
            --last;
        if (last > begin) {
            const char *before = last - 1;
            while (before > begin && isBlank(before[-1]))
                --before;
            beforeLastNonBlank = before > begin ? seen + (before - 1 - begin) : lastNonBlank;
            lastNonBlank = seen + (last - 1 - begin);
        }
        lastByte = end[-1];
        seen += end - begin;
    }
    // The delivered size, the line ended by "\n" or by the end of the file.
    int deliveredSize(bool newline) const
    {
        const bool crlf = newline && seen > 0 && lastByte == '\r';
        const qint64 trimmed = (crlf ? beforeLastNonBlank : lastNonBlank) + 1;
        return int(std::min<qint64>(trimmed, Delivered));
    }
};

EDeckSurvey::EDeckSurvey(const std::atomic<bool> *cancelled, int blockBytes)
    : m_cancelFlag(cancelled), m_blockSize(std::max(blockBytes, 1))
{
}

QString EDeckSurvey::quoted(const QByteArray &line)
{
    QString text;
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\')
            text += QLatin1String("\\\\");
        else if (byte >= 0x20 && byte < 0x7F)
            text += QLatin1Char(c);
        else if (byte == 0)
            text += QLatin1String("\\0");
        else if (byte == '\r')
            text += QLatin1String("\\r");
        else if (byte == '\t')
            text += QLatin1String("\\t");
        else
            text += QString::fromLatin1("\\x%1").arg(uint(byte), 2, 16, QLatin1Char('0'));
    }
    return text;
}

// The deck's bytes by offset, through its edits where it is bound to some; the
// bytes read counted into the scan watch of the thread that started the survey.
struct EDeckSurvey::DeckBytes {
    int fd;
    const EDeckEdits *edits;
    qint64 size;
    EScanWatch *watch;

    qint64 read(char *into, qint64 bytes, qint64 offset) const
    {
        qint64 got;
        if (edits) {
            got = edits->read(fd, into, bytes, offset);
        } else {
            while ((got = ::pread(fd, into, size_t(bytes), off_t(offset))) < 0 && errno == EINTR) {
            }
        }
        if (got > 0 && watch)
            watch->addBytesRead(got);
        return got;
    }
    // The first offset at or after `offset` that starts a line, or the size.
    qint64 lineStartFrom(qint64 offset) const
    {
        if (offset <= 0)
            return 0;
        char buffer[1 << 12];
        for (qint64 at = offset - 1; at < size;) {
            const qint64 got = read(buffer, std::min<qint64>(sizeof buffer, size - at), at);
            if (got <= 0)
                return size;
            if (const auto *newline = static_cast<const char *>(std::memchr(buffer, '\n', size_t(got))))
                return at + (newline - buffer) + 1;
            at += got;
        }
        return size;
    }
};

bool EDeckSurvey::isCancelled() const
{
    // The flag given, or the one of the thread's scan watch, which ends the scanner's reads.
    return ECancelPoll(m_cancelFlag).cancelled();
}

void EDeckSurvey::reset()
{
    m_keywords.clear();
    m_nodes.clear();
    m_blocks.clear();
    m_passed.clear();
    m_pending.clear();
    m_lines = 0;
    m_bytes = 0;
    m_firstLineCarriageReturn = false;
    m_state = State::Outside;
    m_recordsUnsure = m_recordsThroughScanner;
    m_storedRecords = 0;
    m_nodesLeft = 0;
    m_nodeRecords = 0;
}

bool EDeckSurvey::read(const QString &deckName)
{
    m_error.clear();
    m_openFailure = 0;
    m_countedByScanner = false;
    m_spansSurveyed = m_spansAgain = 0;
    reset();
    const QByteArray fileName = decodeString(deckName);
    const int fd = EDeckFile::open(fileName.constData(), &m_openFailure);
    if (fd < 0) {
        m_error = EDeckFile::reason(m_openFailure);
        return false;
    }
    // Closed on every way out, an exception of memory too.
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const std::shared_ptr<const EDeckEdits> edits = EDeckEdits::boundTo(fileName.constData());
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        m_error = systemReason(errno);
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    const DeckBytes deck{fd, edits.get(), edits ? edits->size() : qint64(status.st_size), EScanWatch::current()};
    if (!surveyLines(deck))
        return false;
    if (!m_recordsUnsure)
        return true;
    // Records the line reader cannot be sure of: the scanner counts them all.
    m_countedByScanner = true;
    m_nodes.clear();
    m_blocks.clear();
    m_passed.clear();
    return countBlockRecords(fileName) && placePassedLines(deck);
}

bool EDeckSurvey::surveyLines(const DeckBytes &deck)
{
    const int threads = EThreadFanOut::threadsFor(deck.size, MinSpanBytes, EThreadFanOut::MemoryBoundThreads);
    const qint64 bySize = std::max<qint64>(1, deck.size / MinSpanBytes);
    int spans = int(std::min<qint64>(bySize, qint64(threads) * SpansPerThread));
    if (m_maxSpans > 0)
        spans = std::min(m_maxSpans, int(std::max<qint64>(1, deck.size)));
    if (spans > 1)
        return surveySpans(deck, spans);
    m_spansSurveyed = 1;
    if (!surveyRange(deck, 0, deck.size))
        return false;
    fileEnded();
    return true;
}

// Each span but the first is surveyed on its own, from the state Records: inside
// an element block is where a large deck's spans mostly start, and where they
// start between blocks (in a block of nodes, whose lines are no element records),
// their first line ends that block at once. The spans are then joined in deck
// order; one whose start the survey so far does not stand in as assumed is
// surveyed again from the state it starts in.
bool EDeckSurvey::surveySpans(const DeckBytes &deck, int spans)
{
    std::vector<qint64> starts(static_cast<size_t>(spans) + 1);
    std::vector<std::unique_ptr<EDeckSurvey>> surveys(static_cast<size_t>(spans));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    // Spans asked for (tests) get threads of their own however small the deck.
    const int threads = std::min(
        spans, m_maxSpans > 0 ? EThreadFanOut::MemoryBoundThreads
                              : EThreadFanOut::threadsFor(deck.size, MinSpanBytes, EThreadFanOut::MemoryBoundThreads));
    for (int i = 0; i <= spans; ++i)
        starts[size_t(i)] = i == 0 ? 0 : i == spans ? deck.size : -1;
    // Where a span's first line ends the element block it was surveyed in, it
    // may start inside a node block: surveyed once more from there.
    std::vector<std::unique_ptr<EDeckSurvey>> inNodes(static_cast<size_t>(spans));
    EThreadFanOut::run(threads, [&](int) {
        for (int span; (span = next++) < spans && !failed;) {
            // A span's ends: the first line starts at or after its share of the deck.
            const qint64 from = span == 0 ? 0 : deck.lineStartFrom(deck.size * span / spans);
            const qint64 to = span + 1 == spans ? deck.size : deck.lineStartFrom(deck.size * (span + 1) / spans);
            starts[size_t(span)] = from;
            const auto surveyed = [&](State state) {
                auto survey = std::make_unique<EDeckSurvey>(m_cancelFlag, m_blockSize);
                survey->reset();
                survey->m_recordsUnsure = m_recordsUnsure;
                if (span > 0) {
                    survey->m_atDeckStart = false;
                    survey->m_state = state;
                    survey->m_openBlock = ElementBlock{0, 0, -1, true, 0, 0, {}};
                    survey->m_inSpanNodeBlock = state == State::NodeRecords;
                    survey->m_nodesLeft = std::numeric_limits<qint64>::max();
                }
                if (from < to && !survey->surveyRange(deck, from, to)) {
                    failed = true;
                    if (survey->m_error.isEmpty())
                        survey->m_error = QStringLiteral("cancelled");
                }
                return survey;
            };
            surveys[size_t(span)] = surveyed(State::Records);
            const EDeckSurvey &first = *surveys[size_t(span)];
            if (span > 0 && first.m_spanBlockClosed && first.m_spanBlock.records == 0)
                inNodes[size_t(span)] = surveyed(State::NodeRecords);
        }
    });
    if (failed) {
        // The first failure in deck order, as one pass would meet it; none after a cancel.
        if (!isCancelled()) {
            for (int span = 0; span < spans; ++span) {
                for (const EDeckSurvey *survey : {surveys[size_t(span)].get(), inNodes[size_t(span)].get()}) {
                    if (survey && !survey->m_error.isEmpty() && m_error.isEmpty())
                        m_error = survey->m_error;
                }
            }
        }
        return false;
    }
    m_spansSurveyed = spans;
    for (int span = 0; span < spans; ++span) {
        const qint64 from = starts[size_t(span)];
        const qint64 to = span + 1 == spans ? deck.size : starts[size_t(span) + 1];
        if (from >= to)
            continue;
        if (span == 0) {
            join(*surveys[0]);
            continue;
        }
        const EDeckSurvey &assumed = *surveys[size_t(span)];
        const bool fits =
            m_state == State::Records
            || (m_state == State::Outside && assumed.m_spanBlockClosed && assumed.m_spanBlock.records == 0);
        if (fits) {
            join(*surveys[size_t(span)]);
        } else if (m_state == State::NodeRecords && inNodes[size_t(span)]) {
            join(*inNodes[size_t(span)]);
        } else {
            ++m_spansAgain;
            if (!surveyRange(deck, from, to))
                return false;
        }
        inNodes[size_t(span)].reset();
        surveys[size_t(span)].reset();
    }
    fileEnded();
    return true;
}

void EDeckSurvey::join(EDeckSurvey &span)
{
    const qint64 rows = m_lines;
    m_recordsUnsure |= span.m_recordsUnsure;
    // The passed lines the span kept while in the block it started in.
    size_t spanBlockPassed = 0;
    if (span.m_atDeckStart) {
        m_firstLineCarriageReturn = span.m_firstLineCarriageReturn;
    } else if (m_state == State::NodeRecords) {
        // Surveyed from inside a node block without an end: this one ends after m_nodesLeft records.
        const qint64 records = span.m_spanBlockClosed ? span.m_spanNodeRecords : span.m_nodeRecords;
        m_recordsUnsure |= span.m_spanBlockUnsure && records < m_nodesLeft;
        spanBlockPassed = span.m_spanBlockClosed ? span.m_spanBlockPassed : span.m_passed.size();
        if (records > 0)
            keepPending();
        for (size_t i = 0; i < spanBlockPassed; ++i) {
            PassedLine line = span.m_passed[i];
            if (line.recordsBefore < m_nodesLeft) {
                line.row += rows;
                line.recordsBefore += m_nodeRecords;
                m_passed.push_back(line);
            }
        }
        if (!span.m_spanBlockClosed && records < m_nodesLeft) {
            // The whole span lies inside the node block.
            for (PassedLine line : span.m_pending) {
                line.row += rows;
                line.recordsBefore += m_nodeRecords;
                m_pending.push_back(line);
            }
            m_nodesLeft -= records;
            m_nodeRecords += records;
            m_lines += span.m_lines;
            m_bytes = span.m_bytes;
            return;
        }
        m_pending.clear();
        if (!span.m_spanBlockClosed) {
            // The block ends inside the span, which holds nothing but its records.
            m_state = State::Outside;
            m_lines += span.m_lines;
            m_bytes = span.m_bytes;
            return;
        }
    } else {
        const ElementBlock &spanBlock = span.m_spanBlockClosed ? span.m_spanBlock : span.m_openBlock;
        spanBlockPassed = span.m_spanBlockClosed ? span.m_spanBlockPassed : span.m_passed.size();
        // Between blocks (the join let only a span in whose first line ended that block), the span
        // adds nothing before its first line.
        if (m_state == State::Records) {
            m_recordsUnsure |= span.m_spanBlockUnsure;
            // The open block's comment lines before the span are inside it if the span goes on with a record.
            if (spanBlock.records > 0)
                keepPending();
            for (size_t i = 0; i < spanBlockPassed; ++i) {
                PassedLine line = span.m_passed[i];
                line.row += rows;
                line.recordsBefore += m_openBlock.records;
                if (m_openBlock.headerCount <= 0 || line.recordsBefore < m_openBlock.headerCount)
                    m_passed.push_back(line);
            }
            const qint64 recordsBefore = m_openBlock.records;
            m_openBlock.records += spanBlock.records;
            for (const auto &entry : spanBlock.recordsByType)
                m_openBlock.recordsByType[entry.first] += entry.second;
            if (!span.m_spanBlockClosed) {
                // The whole span lies inside the open block.
                m_storedRecords += span.m_storedRecords;
                for (PassedLine line : span.m_pending) {
                    line.row += rows;
                    line.recordsBefore += recordsBefore;
                    m_pending.push_back(line);
                }
                m_state = span.m_state;
                m_lines += span.m_lines;
                m_bytes = span.m_bytes;
                return;
            }
            m_pending.clear();
            closeBlock();
        }
    }
    auto shifted = [rows](qint64 row) { return row + rows; };
    for (KeywordLine line : span.m_keywords) {
        line.row = shifted(line.row);
        m_keywords.push_back(line);
    }
    for (NodeBlock block : span.m_nodes) {
        block.keywordRow = shifted(block.keywordRow);
        block.headerRow = shifted(block.headerRow);
        m_nodes.push_back(block);
    }
    for (ElementBlock block : span.m_blocks) {
        block.keywordRow = shifted(block.keywordRow);
        block.headerRow = shifted(block.headerRow);
        m_blocks.push_back(block);
    }
    for (size_t i = spanBlockPassed; i < span.m_passed.size(); ++i) {
        PassedLine line = span.m_passed[i];
        line.row = shifted(line.row);
        m_passed.push_back(line);
    }
    // Where the span stands at its end: in a block it opened, or between blocks.
    m_state = span.m_state;
    m_pendingKeyword = span.m_pendingKeyword;
    m_openBlock = span.m_openBlock;
    m_openBlock.keywordRow = shifted(m_openBlock.keywordRow);
    m_openBlock.headerRow = shifted(m_openBlock.headerRow);
    m_storedRecords = span.m_storedRecords;
    m_nodesLeft = span.m_nodesLeft;
    m_nodeRecords = span.m_nodeRecords;
    m_pending.clear();
    for (PassedLine line : span.m_pending) {
        line.row = shifted(line.row);
        m_pending.push_back(line);
    }
    m_lines += span.m_lines;
    m_bytes = span.m_bytes;
}

// A line as read: its bytes where they lie together in the buffer, what the
// scanner delivers of it, and where it lies in the deck.
struct EDeckSurvey::Line {
    const char *bytes;      // null for a line longer than the buffer holds
    const char *contentEnd; // before its line end ("\n" or "\r\n")
    const char *text;       // as the scanner delivers it
    int textSize;
    qint64 offset;
    qint64 rawSize;
    bool crlf;
    bool ended; // by a line end, not by the end of the file
};

void EDeckSurvey::passedLine(const Line &line, LineKind kind)
{
    const Keyword block = m_state == State::NodeRecords ? Keyword::Nodes : Keyword::Elements;
    m_pending.push_back(PassedLine{m_lines, line.offset, line.rawSize, block, kind,
                                   block == Keyword::Elements ? m_openBlock.records : m_nodeRecords});
}

void EDeckSurvey::keepPending()
{
    // Of a header count above 0, the importer reads that many records and no more.
    for (const PassedLine &line : m_pending) {
        if (line.block == Keyword::Nodes || m_openBlock.headerCount <= 0
            || line.recordsBefore < m_openBlock.headerCount)
            m_passed.push_back(line);
    }
    m_pending.clear();
}

void EDeckSurvey::lineRead(const Line &line, bool candidate)
{
    ++m_lines;
    // A header line starts no block, whatever it holds.
    bool startsBlock = true;
    switch (m_state) {
    case State::Outside: break;
    case State::NodeHeader:
    case State::ElementHeader: {
        m_state = State::Outside;
        startsBlock = false;
        if (!line.bytes) {
            m_recordsUnsure = true;
            break;
        }
        const char *p = line.bytes;
        int first = 0;
        const Field field = integerField(p, line.contentEnd, &first);
        if (field == Field::Unsure) {
            m_recordsUnsure = true;
            break;
        }
        if (m_pendingKeyword == Keyword::Nodes) {
            int count = 0;
            const Field second = field == Field::Integer ? integerField(p, line.contentEnd, &count) : field;
            if (second == Field::Unsure) {
                m_recordsUnsure = true;
                break;
            }
            const bool hasCount = second == Field::Integer;
            m_nodes.push_back(NodeBlock{m_lines - 1, m_lines, hasCount, hasCount ? count : 0});
            if (hasCount && count > 0) {
                m_nodesLeft = count;
                m_nodeRecords = 0;
                m_pending.clear();
                m_state = State::NodeRecords;
                return;
            }
            break;
        }
        m_storedRecords = 0;
        m_pending.clear();
        m_openBlock = ElementBlock{
            m_lines - 1, m_lines, line.offset, field == Field::Integer, field == Field::Integer ? first : 0, 0, {}};
        if (!m_openBlock.headerHasCount) {
            m_blocks.push_back(m_openBlock);
            break;
        }
        m_state = State::Records;
        return;
    }
    case State::NodeRecords: {
        if (!line.bytes) {
            leaveBlockUnsure();
            break;
        }
        const char *p = line.bytes;
        int id = 0;
        const Field field = integerField(p, line.contentEnd, &id);
        if (field == Field::Unsure) {
            leaveBlockUnsure();
            break;
        }
        if (field == Field::Integer) {
            recordCounted();
            ++m_nodeRecords;
            if (--m_nodesLeft == 0) {
                m_pending.clear();
                nodeBlockEnded();
                m_state = State::Outside;
            }
            return;
        }
        const LineKind kind = MarcDialect::lineKind(line.text, line.textSize);
        if (kind != LineKind::None) {
            passedLine(line, kind);
            return;
        }
        // A line that is no record ends the block short, and is read as any other.
        m_pending.clear();
        nodeBlockEnded();
        m_state = State::Outside;
        break;
    }
    case State::Records:
    case State::Continuation: {
        if (!line.bytes) {
            leaveBlockUnsure();
            break;
        }
        if (m_state == State::Continuation) {
            // Passed over whatever it holds; it goes on while it holds 16 fields.
            const int fields = plainFieldCount(line.bytes, line.contentEnd);
            if (fields < 0) {
                leaveBlockUnsure();
                break;
            }
            m_state = fields == MarcDialect::FieldsOfAContinuedLine ? State::Continuation : State::Records;
            return;
        }
        const char *p = line.bytes;
        int id = 0;
        int type = 0;
        const Field idField = integerField(p, line.contentEnd, &id);
        Field field = idField;
        if (field == Field::Integer)
            field = integerField(p, line.contentEnd, &type);
        if (field == Field::Unsure) {
            leaveBlockUnsure();
            break;
        }
        if (field == Field::NotInteger) {
            const LineKind kind =
                idField == Field::NotInteger ? MarcDialect::lineKind(line.text, line.textSize) : LineKind::None;
            if (kind != LineKind::None) {
                passedLine(line, kind);
                return;
            }
            // The first line that is none of record, comment or blank ends the
            // block, and is read as any other.
            m_pending.clear();
            closeBlock();
            m_state = State::Outside;
            break;
        }
        if (type != MarcDialect::StoredType) {
            const int fields = plainFieldCount(line.bytes, line.contentEnd);
            if (fields < 0) {
                leaveBlockUnsure();
                break;
            }
            if (fields == MarcDialect::FieldsOfAContinuedLine)
                m_state = State::Continuation;
        }
        recordCounted();
        ++m_openBlock.records;
        if (type == MarcDialect::StoredType)
            ++m_storedRecords;
        else
            ++m_openBlock.recordsByType[type];
        return;
    }
    }
    if (m_lines == 1 && m_atDeckStart)
        m_firstLineCarriageReturn =
            line.textSize > 1 && std::memchr(line.text, '\r', size_t(line.textSize - 1)) != nullptr;
    if (!candidate)
        return;
    for (const Keyword keyword : {Keyword::Nodes, Keyword::Elements}) {
        Form form;
        if (MarcDialect::keywordForm(line.text, line.textSize, keyword, &form)) {
            const QByteArray lineEnd = !line.ended ? QByteArray()
                                       : line.crlf ? QByteArrayLiteral("\r\n")
                                                   : QByteArrayLiteral("\n");
            m_keywords.push_back(KeywordLine{m_lines, keyword, form, QByteArray(line.text, line.textSize), line.offset,
                                             line.rawSize, lineEnd});
            // A block starts here, as the importer would start it once the rewrite has mended the line.
            if ((form == Form::Exact || form == Form::OtherCase) && startsBlock && !m_recordsUnsure) {
                m_state = keyword == Keyword::Nodes ? State::NodeHeader : State::ElementHeader;
                m_pendingKeyword = keyword;
            }
            return;
        }
    }
}

// A record line that only the scanner can be sure of: the scanner counts them
// all, the survey goes on finding the keyword lines.
void EDeckSurvey::leaveBlockUnsure()
{
    m_pending.clear();
    // In the block a span's survey assumed at its start, only the join knows
    // whether the span started there.
    if (m_state == State::NodeRecords && m_inSpanNodeBlock) {
        m_spanBlockUnsure = true;
        nodeBlockEnded();
    } else if (m_state != State::NodeRecords && !m_atDeckStart && !m_spanBlockClosed && m_openBlock.headerOffset < 0) {
        m_spanBlockUnsure = true;
        m_spanBlockClosed = true;
        m_spanBlock = m_openBlock;
        m_spanBlockPassed = m_passed.size();
    } else {
        m_recordsUnsure = true;
    }
    m_state = State::Outside;
}

void EDeckSurvey::nodeBlockEnded()
{
    // A span's survey made from inside a node block keeps that block apart, as closeBlock() does.
    if (m_inSpanNodeBlock) {
        m_inSpanNodeBlock = false;
        m_spanBlockClosed = true;
        m_spanBlockPassed = m_passed.size();
        m_spanNodeRecords = m_nodeRecords;
    }
}

void EDeckSurvey::closeBlock()
{
    if (m_storedRecords > 0)
        m_openBlock.recordsByType[MarcDialect::StoredType] += m_storedRecords;
    m_storedRecords = 0;
    // A span's survey keeps the block it started in apart: the join adds it to the block before.
    if (!m_atDeckStart && !m_spanBlockClosed && m_openBlock.headerOffset < 0) {
        m_spanBlockClosed = true;
        m_spanBlock = m_openBlock;
        m_spanBlockPassed = m_passed.size();
        return;
    }
    m_blocks.push_back(m_openBlock);
}

void EDeckSurvey::fileEnded()
{
    // A keyword line or a header as the last line: the importer finds no count.
    if (m_state == State::NodeHeader)
        m_nodes.push_back(NodeBlock{m_lines, m_lines + 1, false, 0});
    else if (m_state == State::ElementHeader)
        m_blocks.push_back(ElementBlock{m_lines, m_lines + 1, m_bytes, false, 0, 0, {}});
    else if (m_state == State::Records || m_state == State::Continuation)
        closeBlock();
    m_pending.clear();
    m_state = State::Outside;
}

// The lines as the scanner delivers them (a line ends at "\n" or "\r\n", without
// its trailing blanks and tabs, cut to the line buffer), in large blocks; a line
// that goes on past a block is carried over to the next one, or, when it is
// longer than a block, followed through the blocks without its bytes.
bool EDeckSurvey::surveyRange(const DeckBytes &deck, qint64 from, qint64 to)
{
    // A block, and room before it for the start of a line carried over.
    // No larger than the range: a deck's many small spans need no large blocks.
    const qint64 blockSize = std::max<qint64>(1, std::min<qint64>(m_blockSize, to - from));
    std::vector<char> buffer(2 * static_cast<size_t>(blockSize));
    char *const block = buffer.data() + blockSize;
    LineReader pending;
    qint64 blockOffset = from; // of the block's first byte in the deck
    qint64 carried = 0;        // bytes of a line carried over before the block
    while (blockOffset < to) {
        if (isCancelled())
            return false;
        const qint64 got = deck.read(block, std::min<qint64>(blockSize, to - blockOffset), blockOffset);
        if (got < 0) {
            m_error = systemReason(errno);
            return false;
        }
        if (got == 0)
            break;
        const char *end = block + got;
        const char *p = block - carried;
        const qint64 base = blockOffset - carried; // the deck's offset of p
        const char *start = p;
        carried = 0;
        // Most blocks hold neither: then no line needs looking through for them.
        const bool controlBytes = std::memchr(p, '\r', size_t(end - p)) || std::memchr(p, '\0', size_t(end - p));
        if (pending.offset >= 0) {
            const auto *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(got)));
            pending.add(p, newline ? newline : end);
            if (!newline) {
                blockOffset += got;
                continue;
            }
            const bool crlf = pending.seen > 0 && pending.lastByte == '\r';
            lineRead(Line{nullptr, nullptr, pending.head.constData(), pending.deliveredSize(true), pending.offset,
                          pending.seen + 1, crlf, true},
                     true);
            pending.offset = -1;
            p = newline + 1;
        }
        while (p < end) {
            const auto *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (newline && m_state == State::Records && isStoredRecord(p, newline)) {
                ++m_lines;
                recordCounted();
                ++m_openBlock.records;
                ++m_storedRecords;
                p = newline + 1;
                continue;
            }
            if (!newline) {
                if (end - p <= blockSize) {
                    carried = end - p;
                    std::memmove(block - carried, p, size_t(carried));
                } else {
                    pending.start(base + (p - start));
                    pending.add(p, end);
                }
                break;
            }
            const bool crlf = newline > p && newline[-1] == '\r';
            const char *contentEnd = crlf ? newline - 1 : newline;
            const char *last = contentEnd;
            while (last > p && isBlank(last[-1]))
                --last;
            const int size = int(std::min<qint64>(last - p, Delivered));
            // A line near a keyword ends with its last letter, or holds a control byte.
            bool candidate = m_lines == 0 && m_atDeckStart;
            if (size >= 11) {
                const char final = static_cast<char>(p[size - 1] | 0x20);
                candidate |=
                    final == 's' || final == 'y'
                    || (controlBytes && (std::memchr(p, '\r', size_t(size)) || std::memchr(p, '\0', size_t(size))));
            }
            if (candidate || m_state != State::Outside)
                lineRead(Line{p, contentEnd, p, size, base + (p - start), newline + 1 - p, crlf, true}, candidate);
            else
                ++m_lines;
            p = newline + 1;
        }
        blockOffset += got;
    }
    m_bytes = blockOffset;
    if (carried > 0) {
        // The last line, without a line end: its bytes lie before the block.
        const char *p = block - carried;
        const char *last = block;
        while (last > p && isBlank(last[-1]))
            --last;
        lineRead(
            Line{p, block, p, int(std::min<qint64>(last - p, Delivered)), m_bytes - carried, carried, false, false},
            true);
    } else if (pending.offset >= 0) {
        lineRead(Line{nullptr, nullptr, pending.head.constData(), pending.deliveredSize(false), pending.offset,
                      pending.seen, false, false},
                 true);
    }
    return true;
}

bool EDeckSurvey::countBlockRecords(const QByteArray &fileName)
{
    if (std::none_of(m_keywords.cbegin(), m_keywords.cend(),
                     [](const KeywordLine &k) { return k.form == Form::Exact || k.form == Form::OtherCase; }))
        return true;
    // Not opened for sequential reading: the read-ahead workers would convert the
    // reals of node lines, which this pass never asks for.
    ESkain scanner;
    if (!scanner.open(fileName.constData(), false, 256)) {
        m_error = QStringLiteral("cannot be opened again");
        return false;
    }
    char line[LineBufferSize];
    // The line that the scanner stands on; after a block, the line that ended it,
    // which the next readLine finishes, or, when it was read whole to see that it
    // is no comment, the row after it (`readRow` is then its row).
    qint64 row = 1;
    qint64 readRow = 0;
    qint64 stride = 0;
    // The comment and blank lines since the block's last record.
    std::vector<PassedLine> pending;
    const auto keep = [&](qint64 announced) {
        for (const PassedLine &passed : pending) {
            if (passed.block == Keyword::Nodes || announced <= 0 || passed.recordsBefore < announced)
                m_passed.push_back(passed);
        }
        pending.clear();
    };
    // The rest of the line the scanner stands on, whole: blank, a comment, or
    // neither (the block then ends there); -1 at the end of the file.
    const auto restOfLine = [&](LineKind *kind) {
        const int size = scanner.readLine(line, LineBufferSize);
        if (size >= 0)
            *kind = MarcDialect::lineKind(line, size);
        return size;
    };
    for (const KeywordLine &keyword : m_keywords) {
        if (keyword.form != Form::Exact && keyword.form != Form::OtherCase)
            continue;
        // A keyword line that a record took as its continuation starts no block.
        if (keyword.row < row && keyword.row != readRow)
            continue;
        while (row <= keyword.row) {
            if (scanner.readLine(line, 1) < 0)
                return true;
            ++row;
            if (++stride % ECancelPoll::Stride == 0 && isCancelled())
                return false;
        }
        int count = 0;
        if (keyword.keyword == Keyword::Nodes) {
            int dimension = 0;
            const bool hasCount = scanner.getLong(&dimension) && scanner.getLong(&count);
            m_nodes.push_back(NodeBlock{keyword.row, row, hasCount, count});
            if (scanner.readLine(line, 1) < 0)
                return true;
            ++row;
            // Of a count above 0, that many records, among comment and blank lines; the
            // lines after them are passed over by the readLine calls that look for the next block.
            qint64 records = 0;
            while (hasCount && records < count) {
                if (++stride % ECancelPoll::Stride == 0 && isCancelled())
                    return false;
                int id = 0;
                if (scanner.getLong(&id)) {
                    keep(0);
                    ++records;
                    scanner.readLine(line, 1);
                    ++row;
                    continue;
                }
                LineKind kind = LineKind::None;
                const qint64 lineRow = row;
                const int size = restOfLine(&kind);
                if (size < 0)
                    return true;
                ++row;
                if (kind == LineKind::None) {
                    readRow = lineRow;
                    break;
                }
                pending.push_back(PassedLine{lineRow, -1, 0, Keyword::Nodes, kind, records});
            }
            pending.clear();
            continue;
        }
        ElementBlock block{keyword.row, row, keyword.offset + keyword.size, false, 0, 0, {}};
        block.headerHasCount = scanner.getLong(&count);
        block.headerCount = count;
        if (scanner.readLine(line, 1) < 0) {
            block.headerHasCount = false;
            m_blocks.push_back(block);
            return true;
        }
        ++row;
        // The records end at the first line that is none of record (two
        // integers first), comment or blank.
        int id = 0;
        int type = 0;
        // The rows of a record that goes on over further lines: from the scanner.
        int scannerRow = scanner.row();
        while (block.headerHasCount) {
            if (scanner.getLong(&id)) {
                if (!scanner.getLong(&type))
                    break;
                keep(block.headerCount);
                MarcDialect::passRecordRest(scanner, type);
                const int next = scanner.row();
                row += next > scannerRow ? next - scannerRow : 1;
                scannerRow = next;
                ++block.records;
                ++block.recordsByType[type];
                if (block.records % ECancelPoll::Stride == 0 && isCancelled())
                    return false;
                continue;
            }
            LineKind kind = LineKind::None;
            const qint64 lineRow = row;
            const int size = restOfLine(&kind);
            if (size < 0)
                break;
            ++row;
            scannerRow = scanner.row();
            if (kind == LineKind::None) {
                readRow = lineRow;
                break;
            }
            pending.push_back(PassedLine{lineRow, -1, 0, Keyword::Elements, kind, block.records});
        }
        pending.clear();
        m_blocks.push_back(block);
    }
    if (scanner.readFailed()) {
        m_error = QStringLiteral("a read failed");
        return false;
    }
    return true;
}

// The scanner gives rows, not offsets: the passed lines it found are placed in
// the deck by one more pass over its line ends.
bool EDeckSurvey::placePassedLines(const DeckBytes &deck)
{
    if (m_passed.empty())
        return true;
    std::vector<char> buffer(static_cast<size_t>(std::max<qint64>(1, std::min<qint64>(m_blockSize, deck.size))));
    qint64 row = 1;
    qint64 lineStart = 0;
    size_t next = 0;
    for (qint64 at = 0; at < deck.size && next < m_passed.size();) {
        if (isCancelled())
            return false;
        const qint64 got = deck.read(buffer.data(), std::min<qint64>(qint64(buffer.size()), deck.size - at), at);
        if (got <= 0) {
            m_error = got < 0 ? systemReason(errno) : QStringLiteral("it ended before its surveyed size");
            return false;
        }
        const char *p = buffer.data();
        const char *end = p + got;
        while (next < m_passed.size()) {
            const auto *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!newline)
                break;
            const qint64 lineEnd = at + (newline - buffer.data()) + 1;
            if (m_passed[next].row == row) {
                m_passed[next].offset = lineStart;
                m_passed[next].size = lineEnd - lineStart;
                ++next;
            }
            ++row;
            lineStart = lineEnd;
            p = newline + 1;
        }
        at += got;
    }
    // A passed line is followed by a record: it always has its line end.
    return true;
}
