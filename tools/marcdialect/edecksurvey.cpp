#include "edecksurvey_p.h"

#include <decodestring.h>
#include <ecancelpoll.h>
#include <edeckfile.h>
#include <numberbytes.h>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The survey's lifecycle and its reading of the deck's bytes into lines, as the
// scanner delivers them, in large blocks.

namespace {

using NumberBytes::isDigit;
using NumberBytes::isSeparator;

using MarcDialect::LineBufferSize;
// The most the scanner delivers of a line.
constexpr int Delivered = LineBufferSize - 1;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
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
        m_error = EDeckFile::reason(errno);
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
            m_error = EDeckFile::reason(errno);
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
