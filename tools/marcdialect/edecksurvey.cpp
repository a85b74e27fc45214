#include "edecksurvey.h"

#include <decodestring.h>
#include <edeckfile.h>
#include <escanwatch.h>
#include <eskain.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using MarcDialect::LineBufferSize;
// The most the scanner delivers of a line.
constexpr int Delivered = LineBufferSize - 1;
constexpr qint64 CancelStride = qint64(1) << 14;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// [begin, end) without blanks and tabs at either end.
void trimBlanks(const char *&begin, const char *&end)
{
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
}

// Bytes that no editor shows as text: control bytes and those of a byte-order
// mark or another encoding.
bool isNoText(const char *begin, const char *end)
{
    for (const char *p = begin; p < end; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte >= 0x20 && byte < 0x7F)
            return false;
    }
    return begin < end;
}

// How a delivered line stands to a keyword, if it is one or nearly one.
bool classify(const char *line, int size, EDeckSurvey::Keyword keyword, EDeckSurvey::Form *form)
{
    const char *begin = line;
    const char *end = line + size;
    trimBlanks(begin, end);
    if (MarcDialect::isKeywordInAnyCase(begin, end, keyword)) {
        *form =
            MarcDialect::isKeywordLine(line, size, keyword) ? EDeckSurvey::Form::Exact : EDeckSurvey::Form::OtherCase;
        return true;
    }
    const char *control = begin;
    while (control < end && *control != '\0' && *control != '\r')
        ++control;
    if (control < end) {
        const char *wordEnd = control;
        const char *wordBegin = begin;
        trimBlanks(wordBegin, wordEnd);
        if (MarcDialect::isKeywordInAnyCase(wordBegin, wordEnd, keyword)) {
            *form = EDeckSurvey::Form::ControlInside;
            return true;
        }
        return false;
    }
    const qsizetype keywordSize = qsizetype(std::strlen(MarcDialect::keywordText(keyword)));
    if (end - begin > keywordSize && MarcDialect::isKeywordInAnyCase(end - keywordSize, end, keyword)) {
        const char *prefixBegin = begin;
        const char *prefixEnd = end - keywordSize;
        trimBlanks(prefixBegin, prefixEnd);
        if (isNoText(prefixBegin, prefixEnd)) {
            *form = EDeckSurvey::Form::BytesBefore;
            return true;
        }
    }
    return false;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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
    : cancelFlag(cancelled), blockSize(std::max(blockBytes, 1))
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
    return (cancelFlag && cancelFlag->load(std::memory_order_relaxed)) || (watch && watch->cancelled());
}

bool EDeckSurvey::read(const QString &deckName)
{
    error.clear();
    openFailure = 0;
    keywords.clear();
    nodes.clear();
    blocks.clear();
    lines = 0;
    bytes = 0;
    firstLineCarriageReturn = false;
    const QByteArray fileName = decodeString(deckName);
    return findKeywordLines(fileName) && countBlockRecords(fileName);
}

void EDeckSurvey::lineRead(const char *text, int size, qint64 offset, qint64 rawSize, bool crlf, bool ended)
{
    ++lines;
    if (lines == 1)
        firstLineCarriageReturn = size > 1 && std::memchr(text, '\r', size_t(size - 1)) != nullptr;
    for (const Keyword keyword : {Keyword::Nodes, Keyword::Elements}) {
        Form form;
        if (classify(text, size, keyword, &form)) {
            const QByteArray lineEnd = !ended ? QByteArray()
                                       : crlf ? QByteArrayLiteral("\r\n")
                                              : QByteArrayLiteral("\n");
            keywords.push_back(KeywordLine{lines, keyword, form, QByteArray(text, size), offset, rawSize, lineEnd});
            return;
        }
    }
}

// The lines as the scanner delivers them (a line ends at "\n" or "\r\n", without
// its trailing blanks and tabs, cut to the line buffer), in blocks of 1 MiB.
bool EDeckSurvey::findKeywordLines(const QByteArray &fileName)
{
    const int fd = EDeckFile::open(fileName.constData(), &openFailure);
    if (fd < 0) {
        error = EDeckFile::reason(openFailure);
        return false;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    std::vector<char> block(static_cast<size_t>(blockSize));
    LineReader pending;
    qint64 blockOffset = 0;
    for (;;) {
        if (isCancelled()) {
            ::close(fd);
            return false;
        }
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = systemReason(errno);
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        const char *p = block.data();
        const char *end = p + got;
        // Most blocks hold neither: then no line needs looking through for them.
        const bool controlBytes = std::memchr(p, '\r', size_t(got)) || std::memchr(p, '\0', size_t(got));
        if (pending.offset >= 0) {
            const auto *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(got)));
            pending.add(p, newline ? newline : end);
            if (!newline) {
                blockOffset += got;
                continue;
            }
            const int size = pending.deliveredSize(true);
            lineRead(pending.head.constData(), size, pending.offset, pending.seen + 1,
                     pending.seen > 0 && pending.lastByte == '\r', true);
            pending.offset = -1;
            p = newline + 1;
        }
        while (p < end) {
            const auto *newline = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!newline) {
                pending.start(blockOffset + (p - block.data()));
                pending.add(p, end);
                break;
            }
            const bool crlf = newline > p && newline[-1] == '\r';
            const char *last = crlf ? newline - 1 : newline;
            while (last > p && isBlank(last[-1]))
                --last;
            const int size = int(std::min<qint64>(last - p, Delivered));
            // A line near a keyword ends with its last letter, or holds a control byte.
            bool candidate = lines == 0;
            if (size >= 11) {
                const char final = static_cast<char>(p[size - 1] | 0x20);
                candidate |=
                    final == 's' || final == 'y'
                    || (controlBytes && (std::memchr(p, '\r', size_t(size)) || std::memchr(p, '\0', size_t(size))));
            }
            if (candidate)
                lineRead(p, size, blockOffset + (p - block.data()), newline + 1 - p, crlf, true);
            else
                ++lines;
            p = newline + 1;
        }
        blockOffset += got;
    }
    ::close(fd);
    bytes = blockOffset;
    if (pending.offset >= 0)
        lineRead(pending.head.constData(), pending.deliveredSize(false), pending.offset, pending.seen, false, false);
    return true;
}

bool EDeckSurvey::countBlockRecords(const QByteArray &fileName)
{
    if (std::none_of(keywords.cbegin(), keywords.cend(),
                     [](const KeywordLine &k) { return k.form == Form::Exact || k.form == Form::OtherCase; }))
        return true;
    // Not opened for sequential reading: the read-ahead workers would convert the
    // reals of node lines, which this pass never asks for.
    ESkain scanner;
    if (!scanner.open(fileName.constData(), false, 256)) {
        error = QStringLiteral("cannot be opened again");
        return false;
    }
    char none[1];
    // The line that the scanner stands on; after a block, the line that ended it,
    // which the next readLine finishes.
    qint64 row = 1;
    qint64 stride = 0;
    for (const KeywordLine &keyword : keywords) {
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
            nodes.push_back(NodeBlock{keyword.row, row, hasCount, count});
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
            blocks.push_back(block);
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
        blocks.push_back(block);
    }
    if (scanner.readFailed()) {
        error = QStringLiteral("a read failed");
        return false;
    }
    return true;
}
