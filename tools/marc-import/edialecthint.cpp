#include "edialecthint.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr const char *NodeKeyword = "COORDINATES";
constexpr const char *ElementKeyword = "CONNECTIVITY";

// Field separators, as the importer's scanner has them.
bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

// The line as the importer's scanner delivers it: without its line end ("\n" or
// "\r\n", so a stray "\r" before that stays) and trailing blanks and tabs.
QByteArray delivered(const char *line, qint64 size)
{
    if (size > 0 && line[size - 1] == '\n')
        --size;
    if (size > 0 && line[size - 1] == '\r')
        --size;
    while (size > 0 && (line[size - 1] == ' ' || line[size - 1] == '\t'))
        --size;
    return QByteArray(line, int(size));
}

// A line for the terminal: control and non-ASCII bytes as C escapes, so that a
// NUL or a stray "\r" shows where it stands.
QString quoted(const QByteArray &line)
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

// The leading integer fields of a line, at most `wanted` of them.
int leadingIntegers(const QByteArray &line, long long *values, int wanted)
{
    const char *p = line.constData();
    const char *end = p + line.size();
    int found = 0;
    while (found < wanted) {
        while (p < end && isSeparator(*p))
            ++p;
        const char *fieldEnd = p;
        while (fieldEnd < end && !isSeparator(*fieldEnd))
            ++fieldEnd;
        if (p == fieldEnd)
            break;
        const char *start = *p == '+' ? p + 1 : p;
        const auto result = std::from_chars(start, fieldEnd, values[found]);
        if (result.ec != std::errc() || result.ptr != fieldEnd)
            break;
        ++found;
        p = fieldEnd;
    }
    return found;
}

struct Finding {
    int line = 0;
    QByteArray text;
};

} // namespace

EDialectHint::EDialectHint(const QString &fileName)
    : deckName(fileName)
{
}

QString EDialectHint::text(bool noNodes, bool noElements) const
{
    if (!noNodes && !noElements)
        return QString();
    QFile deck(deckName);
    if (!deck.open(QIODevice::ReadOnly))
        return QString();

    Finding nodeKeyword;    // a node keyword line that the importer does not take
    Finding elementKeyword; // the same for elements
    int zeroHeaderLine = 0; // an element block header whose first field is 0 or less
    long long zeroCount = 0;

    // After an element keyword line: 1 on its header, 2 on the line after it.
    int blockLine = 0;
    long long headerCount = 0;
    int lineNumber = 0;
    char buffer[512];
    bool lineStart = true;
    bool sawLineFeed = false;
    bool sawCarriageReturn = false;
    for (;;) {
        const qint64 size = deck.readLine(buffer, sizeof buffer);
        if (size <= 0)
            break;
        const bool wholeLine = buffer[size - 1] == '\n';
        sawLineFeed |= wholeLine;
        sawCarriageReturn |= std::memchr(buffer, '\r', size_t(size)) != nullptr;
        // Only the start of a long line matters; the rest is passed over.
        if (!lineStart) {
            lineStart = wholeLine;
            continue;
        }
        lineStart = wholeLine;
        ++lineNumber;

        const QByteArray line = delivered(buffer, size);
        if (blockLine == 1) {
            long long value = 0;
            blockLine = leadingIntegers(line, &value, 1) == 1 && value <= 0 ? 2 : 0;
            headerCount = value;
        } else if (blockLine == 2) {
            long long values[2];
            if (leadingIntegers(line, values, 2) == 2 && zeroHeaderLine == 0) {
                zeroHeaderLine = lineNumber - 1;
                zeroCount = headerCount;
            }
            blockLine = 0;
        }

        const QByteArray word = line.trimmed();
        const bool nodeLine = qstricmp(word.constData(), NodeKeyword) == 0;
        const bool elementLine = qstricmp(word.constData(), ElementKeyword) == 0;
        if (!nodeLine && !elementLine)
            continue;
        if (elementLine)
            blockLine = 1;
        // The importer takes only the bare upper-case keyword, with nothing before it.
        Finding &finding = nodeLine ? nodeKeyword : elementKeyword;
        if (line != (nodeLine ? NodeKeyword : ElementKeyword) && finding.line == 0)
            finding = Finding{lineNumber, line};
    }

    // In file order.
    std::vector<std::pair<int, QString>> found;
    if (noNodes && nodeKeyword.line > 0)
        found.emplace_back(nodeKeyword.line, QStringLiteral("line %1 reads \"%2\"")
                                                 .arg(nodeKeyword.line)
                                                 .arg(quoted(nodeKeyword.text)));
    if (noElements && elementKeyword.line > 0)
        found.emplace_back(elementKeyword.line, QStringLiteral("line %1 reads \"%2\"")
                                                    .arg(elementKeyword.line)
                                                    .arg(quoted(elementKeyword.text)));
    if (noElements && zeroHeaderLine > 0)
        found.emplace_back(zeroHeaderLine, QStringLiteral("the element block header at line %1 gives %2 as the "
                                                           "element count, with element lines after it")
                                                .arg(zeroHeaderLine)
                                                .arg(zeroCount));
    // Old Mac files end their lines with a lone "\r", which ends no line here.
    if (noNodes && noElements && !sawLineFeed && sawCarriageReturn)
        return QStringLiteral("hint: nothing was stored, and the deck's lines end with a lone \"\\r\": the importer "
                              "ends lines only at \"\\n\" or \"\\r\\n\", so it reads the whole deck as one line.");
    if (found.empty())
        return QString();
    std::stable_sort(found.begin(), found.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    const QString what = noNodes && noElements ? QStringLiteral("nothing was stored")
        : noNodes                              ? QStringLiteral("no nodes were stored")
                                               : QStringLiteral("no elements were stored");
    QString list = found.front().second;
    for (size_t i = 1; i < found.size(); ++i)
        list += QStringLiteral("; ") + found[i].second;
    return QStringLiteral("hint: %1, but %2. The importer reads only upper-case keyword lines alone on their line, "
                          "and takes the element count from the first field of the element block's header.")
        .arg(what, list);
}
