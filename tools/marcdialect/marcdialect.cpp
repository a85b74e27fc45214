#include "marcdialect.h"

#include <eskain.h>

#include <QByteArray>

#include <cstring>

namespace MarcDialect {

bool isKeywordLine(const char *line, int length, Keyword keyword)
{
    const char *text = keywordText(keyword);
    return length == int(std::strlen(text)) && std::memcmp(line, text, size_t(length)) == 0;
}

bool isKeywordInAnyCase(const char *begin, const char *end, Keyword keyword)
{
    const char *text = keywordText(keyword);
    const qint64 size = end - begin;
    return size == qint64(std::strlen(text)) && qstrnicmp(begin, text, uint(size)) == 0;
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
        while (i < size && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == ','))
            ++i;
        return i < size && ((rest[i] >= '0' && rest[i] <= '9') || rest[i] == '+' || rest[i] == '-');
    }
    // The line's fields are counted whole by skipRecord: the one read here among them.
    int field = 0;
    const bool more = scanner.getLong(&field);
    scanner.skipRecord();
    return more;
}

} // namespace MarcDialect
