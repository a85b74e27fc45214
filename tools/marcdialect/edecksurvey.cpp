#include "edecksurvey.h"

#include <decodestring.h>
#include <eskain.h>

#include <cstring>

namespace {

// The importer reads lines through a buffer of this size: a longer line is cut.
constexpr int LineSize = 512;
constexpr qint64 CancelStride = qint64(1) << 14;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool equalsIgnoringCase(const char *text, qsizetype size, const char *keyword)
{
    return size == qsizetype(std::strlen(keyword)) && qstrnicmp(text, keyword, uint(size)) == 0;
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
bool classify(const char *line, int size, const char *keyword, EDeckSurvey::Form *form)
{
    const char *begin = line;
    const char *end = line + size;
    trimBlanks(begin, end);
    if (equalsIgnoringCase(begin, end - begin, keyword)) {
        *form = end - begin == size && std::memcmp(line, keyword, size_t(size)) == 0 ? EDeckSurvey::Form::Exact
                                                                                     : EDeckSurvey::Form::OtherCase;
        return true;
    }
    const char *control = begin;
    while (control < end && *control != '\0' && *control != '\r')
        ++control;
    if (control < end) {
        const char *wordEnd = control;
        const char *wordBegin = begin;
        trimBlanks(wordBegin, wordEnd);
        if (equalsIgnoringCase(wordBegin, wordEnd - wordBegin, keyword)) {
            *form = EDeckSurvey::Form::ControlInside;
            return true;
        }
        return false;
    }
    const qsizetype keywordSize = qsizetype(std::strlen(keyword));
    if (end - begin > keywordSize && equalsIgnoringCase(end - keywordSize, keywordSize, keyword)) {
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

// Most lines of a deck are records: without a NUL or a carriage return, a line
// near a keyword ends with its last letter (trailing blanks are already gone).
bool mayBeKeywordLine(const char *line, int size)
{
    if (size < 11)
        return false;
    const char last = static_cast<char>(line[size - 1] | 0x20);
    return last == 's' || last == 'y' || std::memchr(line, '\r', size_t(size)) || std::memchr(line, '\0', size_t(size));
}

} // namespace

EDeckSurvey::EDeckSurvey(const std::atomic<bool> *cancelled) : cancelFlag(cancelled)
{
}

const char *EDeckSurvey::keywordText(Keyword keyword)
{
    return keyword == Keyword::Nodes ? "COORDINATES" : "CONNECTIVITY";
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

bool EDeckSurvey::isCancelled(qint64 row) const
{
    return cancelFlag && row % CancelStride == 0 && cancelFlag->load(std::memory_order_relaxed);
}

bool EDeckSurvey::read(const QString &deckName)
{
    keywords.clear();
    nodes.clear();
    blocks.clear();
    lines = 0;
    firstLineCarriageReturn = false;
    const QByteArray fileName = decodeString(deckName);
    return findKeywordLines(fileName) && countBlockRecords(fileName);
}

bool EDeckSurvey::findKeywordLines(const QByteArray &fileName)
{
    ESkain scanner;
    if (!scanner.open(fileName.constData(), true, 256))
        return false;
    char line[LineSize];
    int size;
    while ((size = scanner.readLine(line, LineSize)) >= 0) {
        ++lines;
        if (isCancelled(lines))
            return false;
        if (lines == 1)
            firstLineCarriageReturn = size > 1 && std::memchr(line, '\r', size_t(size - 1)) != nullptr;
        if (!mayBeKeywordLine(line, size))
            continue;
        for (const Keyword keyword : {Keyword::Nodes, Keyword::Elements}) {
            Form form;
            if (classify(line, size, keywordText(keyword), &form)) {
                keywords.push_back(KeywordLine{lines, keyword, form, QByteArray(line, size)});
                break;
            }
        }
    }
    return true;
}

bool EDeckSurvey::countBlockRecords(const QByteArray &fileName)
{
    ESkain scanner;
    if (!scanner.open(fileName.constData(), true, 256))
        return false;
    char line[LineSize];
    // The line that the scanner stands on; after a block, the line that ended it,
    // which the next readLine finishes.
    qint64 row = 1;
    for (const KeywordLine &keyword : keywords) {
        if (keyword.form != Form::Exact && keyword.form != Form::OtherCase)
            continue;
        // A keyword line that a record took as its continuation starts no block.
        if (keyword.row < row)
            continue;
        while (row <= keyword.row) {
            if (scanner.readLine(line, LineSize) < 0)
                return true;
            row = scanner.row();
            if (isCancelled(row))
                return false;
        }
        int count = 0;
        if (keyword.keyword == Keyword::Nodes) {
            int dimension = 0;
            const bool hasCount = scanner.getLong(&dimension) && scanner.getLong(&count);
            nodes.push_back(NodeBlock{keyword.row, row, hasCount, count});
            // The node lines are passed over by the readLine calls that look for the next block.
            if (scanner.readLine(line, LineSize) < 0)
                return true;
            row = scanner.row();
            continue;
        }
        ElementBlock block{keyword.row, row, false, 0, 0, {}};
        block.headerHasCount = scanner.getLong(&count);
        block.headerCount = count;
        if (scanner.readLine(line, LineSize) < 0) {
            block.headerHasCount = false;
            blocks.push_back(block);
            return true;
        }
        // The records end at the first line that does not start with two integers.
        int id = 0;
        int type = 0;
        while (block.headerHasCount && scanner.getLong(&id) && scanner.getLong(&type)) {
            if (type == 134)
                scanner.readLine(line, LineSize);
            else
                scanner.skipRecord();
            ++block.records;
            ++block.recordsByType[type];
            if (isCancelled(block.records))
                return false;
        }
        row = scanner.row();
        blocks.push_back(block);
    }
    return true;
}
