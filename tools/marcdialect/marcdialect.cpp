#include "marcdialect.h"

#include <eskain.h>
#include <numberbytes.h>

#include <QByteArray>

#include <cstring>

namespace MarcDialect {

namespace {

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

} // namespace

bool keywordForm(const char *line, int size, Keyword keyword, KeywordForm *form)
{
    if (MarcDialect::isKeywordLineInAnyCase(line, size, keyword)) {
        *form = MarcDialect::isKeywordLine(line, size, keyword) ? KeywordForm::Exact : KeywordForm::OtherCase;
        return true;
    }
    const char *begin = line;
    const char *end = line + size;
    trimBlanks(begin, end);
    const char *control = begin;
    while (control < end && *control != '\0' && *control != '\r')
        ++control;
    if (control < end) {
        const char *wordEnd = control;
        const char *wordBegin = begin;
        trimBlanks(wordBegin, wordEnd);
        if (MarcDialect::isKeywordInAnyCase(wordBegin, wordEnd, keyword)) {
            *form = KeywordForm::ControlInside;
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
            *form = KeywordForm::BytesBefore;
            return true;
        }
    }
    return false;
}

bool isKeywordLine(const char *line, int length, Keyword keyword)
{
    const char *text = keywordText(keyword);
    // Equal lengths are checked first, so memcmp stays inside both texts.
    return length == int(std::strlen(text)) && std::memcmp(line, text, size_t(length)) == 0;
}

bool isKeywordInAnyCase(const char *begin, const char *end, Keyword keyword)
{
    return equalsInAnyCase(begin, end, keywordText(keyword));
}

bool isKeywordLineInAnyCase(const char *line, int size, Keyword keyword)
{
    const char *begin = line;
    const char *end = line + size;
    trimBlanks(begin, end);
    return isKeywordInAnyCase(begin, end, keyword);
}

bool equalsInAnyCase(const char *begin, const char *end, const char *word)
{
    const qint64 size = end - begin;
    return size == qint64(std::strlen(word)) && qstrnicmp(begin, word, uint(size)) == 0;
}

LineKind lineKind(const char *text, int size)
{
    int i = 0;
    while (i < size && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i == size)
        return LineKind::Blank;
    return text[i] == '$' ? LineKind::Comment : LineKind::None;
}

void passRecordRest(ESkain &scanner, int type)
{
    if (type == StoredType) {
        // The corners first: on the read-ahead tape each is one load, and the line's
        // end is then found at once, where passing fields unread leaves the tape.
        int corner = 0;
        for (int n = 0; n < StoredTypeNodes && scanner.getLong(&corner); ++n) {
        }
        char none[1];
        scanner.readLine(none, 1);
    } else {
        scanner.skipRecord();
    }
}

bool passRecordRestAfterNodes(ESkain &scanner, int type)
{
    if (type == StoredType) {
        // The usual rest, the line end alone, is delivered without a copy.
        char rest[LineBufferSize];
        const int size = scanner.readLine(rest, LineBufferSize);
        int i = 0;
        while (i < size && NumberBytes::isSeparator(rest[i]))
            ++i;
        return i < size && (NumberBytes::isDigit(rest[i]) || NumberBytes::isSign(rest[i]));
    }
    // The line's fields are counted whole by skipRecord: the one read here among them.
    int field = 0;
    const bool more = scanner.getLong(&field);
    scanner.skipRecord();
    return more;
}

} // namespace MarcDialect
