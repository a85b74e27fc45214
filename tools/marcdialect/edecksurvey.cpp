#include "edecksurvey.h"

#include <decodestring.h>
#include <edeckfile.h>
#include <escanwatch.h>
#include <numberbytes.h>
#include <eskain.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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
constexpr qint64 CancelStride = qint64(1) << 14;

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

bool EDeckSurvey::isCancelled() const
{
    // The flag given, or the one of the thread's scan watch, which ends the scanner's reads.
    const EScanWatch *watch = EScanWatch::current();
    return (m_cancelFlag && m_cancelFlag->load(std::memory_order_relaxed)) || (watch && watch->cancelled());
}

bool EDeckSurvey::read(const QString &deckName)
{
    m_error.clear();
    m_openFailure = 0;
    m_keywords.clear();
    m_nodes.clear();
    m_blocks.clear();
    m_lines = 0;
    m_bytes = 0;
    m_firstLineCarriageReturn = false;
    const QByteArray fileName = decodeString(deckName);
    if (!findKeywordLines(fileName))
        return false;
    if (!m_recordsUnsure)
        return true;
    // Records the line reader cannot be sure of: the scanner counts them all.
    m_nodes.clear();
    m_blocks.clear();
    return countBlockRecords(fileName);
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
            break;
        }
        m_storedRecords = 0;
        m_openBlock = ElementBlock{
            m_lines - 1, m_lines, line.offset, field == Field::Integer, field == Field::Integer ? first : 0, 0, {}};
        if (!m_openBlock.headerHasCount) {
            m_blocks.push_back(m_openBlock);
            break;
        }
        m_recordsOffset = line.offset + line.rawSize;
        m_state = State::Records;
        return;
    }
    case State::Records:
    case State::Continuation: {
        if (!line.bytes) {
            m_recordsUnsure = true;
            m_state = State::Outside;
            break;
        }
        if (m_state == State::Continuation) {
            // Passed over whatever it holds; it goes on while it holds 16 fields.
            const int fields = plainFieldCount(line.bytes, line.contentEnd);
            if (fields < 0) {
                m_recordsUnsure = true;
                m_state = State::Outside;
                break;
            }
            m_state = fields == MarcDialect::FieldsOfAContinuedLine ? State::Continuation : State::Records;
            return;
        }
        const char *p = line.bytes;
        int id = 0;
        int type = 0;
        Field field = integerField(p, line.contentEnd, &id);
        if (field == Field::Integer)
            field = integerField(p, line.contentEnd, &type);
        if (field == Field::Unsure) {
            m_recordsUnsure = true;
            m_state = State::Outside;
            break;
        }
        if (field == Field::NotInteger) {
            // The first line that is no record ends the block, and is read as any other.
            closeBlock();
            m_state = State::Outside;
            break;
        }
        if (type != MarcDialect::StoredType) {
            const int fields = plainFieldCount(line.bytes, line.contentEnd);
            if (fields < 0) {
                m_recordsUnsure = true;
                m_state = State::Outside;
                break;
            }
            if (fields == MarcDialect::FieldsOfAContinuedLine)
                m_state = State::Continuation;
        }
        ++m_openBlock.records;
        if (type == MarcDialect::StoredType)
            ++m_storedRecords;
        else
            ++m_openBlock.recordsByType[type];
        recordCounted(line.offset + line.rawSize);
        return;
    }
    }
    if (m_lines == 1)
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

void EDeckSurvey::closeBlock()
{
    if (m_storedRecords > 0)
        m_openBlock.recordsByType[MarcDialect::StoredType] += m_storedRecords;
    m_storedRecords = 0;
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
    m_state = State::Outside;
}

// The lines as the scanner delivers them (a line ends at "\n" or "\r\n", without
// its trailing blanks and tabs, cut to the line buffer), in large blocks; a line
// that goes on past a block is carried over to the next one, or, when it is
// longer than a block, followed through the blocks without its bytes.
bool EDeckSurvey::findKeywordLines(const QByteArray &fileName)
{
    const int fd = EDeckFile::open(fileName.constData(), &m_openFailure);
    if (fd < 0) {
        m_error = EDeckFile::reason(m_openFailure);
        return false;
    }
    // Closed on every way out, an exception of the callback or of memory too.
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    m_state = State::Outside;
    m_recordsUnsure = m_recordsThroughScanner;
    m_underWayCalled = false;

    // A block, and room before it for the start of a line carried over.
    std::vector<char> buffer(2 * static_cast<size_t>(m_blockSize));
    char *const block = buffer.data() + m_blockSize;
    LineReader pending;
    qint64 blockOffset = 0; // of the block's first byte in the deck
    qint64 carried = 0;     // bytes of a line carried over before the block
    for (;;) {
        if (isCancelled())
            return false;
        const ssize_t got = ::read(fd, block, size_t(m_blockSize));
        if (got < 0) {
            if (errno == EINTR)
                continue;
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
                ++m_openBlock.records;
                ++m_storedRecords;
                p = newline + 1;
                recordCounted(base + (p - start));
                continue;
            }
            if (!newline) {
                if (end - p <= m_blockSize) {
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
            bool candidate = m_lines == 0;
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
    fileEnded();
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
    char none[1];
    // The line that the scanner stands on; after a block, the line that ended it,
    // which the next readLine finishes.
    qint64 row = 1;
    qint64 stride = 0;
    for (const KeywordLine &keyword : m_keywords) {
        if (keyword.form != Form::Exact && keyword.form != Form::OtherCase)
            continue;
        // A keyword line that a record took as its continuation starts no block.
        if (keyword.row < row)
            continue;
        while (row <= keyword.row) {
            if (scanner.readLine(none, 1) < 0)
                return true;
            ++row;
            if (++stride % CancelStride == 0 && isCancelled())
                return false;
        }
        int count = 0;
        if (keyword.keyword == Keyword::Nodes) {
            int dimension = 0;
            const bool hasCount = scanner.getLong(&dimension) && scanner.getLong(&count);
            m_nodes.push_back(NodeBlock{keyword.row, row, hasCount, count});
            // The node lines are passed over by the readLine calls that look for the next block.
            if (scanner.readLine(none, 1) < 0)
                return true;
            ++row;
            continue;
        }
        ElementBlock block{keyword.row, row, keyword.offset + keyword.size, false, 0, 0, {}};
        block.headerHasCount = scanner.getLong(&count);
        block.headerCount = count;
        if (scanner.readLine(none, 1) < 0) {
            block.headerHasCount = false;
            m_blocks.push_back(block);
            return true;
        }
        ++row;
        // The records end at the first line that does not start with two integers.
        int id = 0;
        int type = 0;
        // The rows of a record that goes on over further lines: from the scanner.
        int scannerRow = scanner.row();
        while (block.headerHasCount && scanner.getLong(&id) && scanner.getLong(&type)) {
            MarcDialect::passRecordRest(scanner, type);
            const int next = scanner.row();
            row += next > scannerRow ? next - scannerRow : 1;
            scannerRow = next;
            ++block.records;
            ++block.recordsByType[type];
            if (block.records % CancelStride == 0 && isCancelled())
                return false;
        }
        m_blocks.push_back(block);
    }
    if (scanner.readFailed()) {
        m_error = QStringLiteral("a read failed");
        return false;
    }
    return true;
}
