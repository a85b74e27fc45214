/*
 * Carries file names between bytes and QString in both directions. fileNameFromBytes keeps the
 * local decoding when encoding it again gives the same bytes; otherwise it reads the name as UTF-8
 * and puts one code unit from U+DC80 to U+DCFF in place of each byte that fits no sequence.
 * localBytes reverses this, and decodeString is localBytes with embedded NULs refused.
 */
#include "decodestring.h"

#include <QFile>

#include <algorithm>

namespace {

constexpr ushort EscapeFirst = 0xDC80;
constexpr ushort EscapeLast = 0xDCFF;

bool isEscape(QChar c)
{
    return c.unicode() >= EscapeFirst && c.unicode() <= EscapeLast;
}

// The length of the well-formed UTF-8 sequence at p (1 to 4), or 0.
int utf8Length(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF; // of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0)
            low = 0xA0; // not overlong
        else if (c == 0xED)
            high = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F; // not past U+10FFFF
    } else
        return 0;
    // The length test comes first, so p[1] is read only when the whole sequence fits. F0 9F at the
    // end of a name gives 0 for both bytes, and each becomes an escape.
    if (end - p < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

QByteArray localBytes(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), isEscape))
        return QFile::encodeName(text);
    QByteArray bytes;
    int runStart = 0;
    // Runs one step past the text so that the last run is flushed by the same code; at that index
    // there is no escape to append.
    for (int i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isEscape(text.at(i)))
            continue;
        bytes += QFile::encodeName(text.mid(runStart, i - runStart));
        if (i < text.size())
            bytes += char(text.at(i).unicode() - 0xDC00);
        runStart = i + 1;
    }
    return bytes;
}

QByteArray decodeString(const QString &fileName)
{
    if (fileName.contains(QChar(0)))
        return QByteArray();
    return localBytes(fileName);
}

QString fileNameFromBytes(const QByteArray &bytes)
{
    const QString name = QFile::decodeName(bytes);
    if (QFile::encodeName(name) == bytes)
        return name;
    // Not text in the local encoding, taken as UTF-8: each byte of no
    // well-formed sequence is carried as its escape.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    QString result;
    const unsigned char *runStart = p;
    while (p < end) {
        const int length = utf8Length(p, end);
        if (length > 0) {
            p += length;
            continue;
        }
        result += QString::fromUtf8(reinterpret_cast<const char *>(runStart), int(p - runStart));
        // A byte below 0x80 has length 1, so *p is at least 0x80 here and the result stays within
        // the escape range: 0xE9 becomes U+DCE9, which localBytes turns back into 0xE9.
        result += QChar(ushort(0xDC00 + *p));
        runStart = ++p;
    }
    result += QString::fromUtf8(reinterpret_cast<const char *>(runStart), int(p - runStart));
    return result;
}
