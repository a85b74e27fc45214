#include <decodestring.h>
#include <eskain.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

TEST(DecodeString, PlainNameIsItsBytes)
{
    EXPECT_EQ(decodeString(QStringLiteral("/tmp/deck 1.marc")), QByteArray("/tmp/deck 1.marc"));
}

TEST(DecodeString, EmbeddedNulGivesEmptyArrayThatOpensNothing)
{
    // "/etc/hostname\0.marc" cut at the NUL would name another, existing file.
    const QString name = QStringLiteral("/etc/hostname") + QChar(0) + QStringLiteral(".marc");
    const QByteArray encoded = decodeString(name);
    EXPECT_TRUE(encoded.isEmpty());
    ESkain scanner;
    EXPECT_FALSE(scanner.open(encoded.constData(), true, 256));
    EXPECT_FALSE(scanner.isOpen());
}

// Names are bytes: one that is no UTF-8 comes back as the same bytes, and
// one that is stays the text it is.
TEST(DecodeString, EveryNameRoundTripsAsItsBytes)
{
    const QByteArray names[] = {
        "deck.marc",
        "d\xc3\xa9"
        "ck.marc", // UTF-8
        "d\xe9"
        "ck.marc",  // Latin-1
        "\xff\xfe", // no text at all
        "a\xed\xa0\x80"
        "b",        // an encoded surrogate is no UTF-8
        "\xe2\x82", // a sequence cut short
        "\xc0\xaf"
        "etc",                           // overlong
        "\xf0\x9f\x98\x80 \x80\xc3\xa9", // four bytes, then a stray continuation byte
    };
    for (const QByteArray &bytes : names) {
        SCOPED_TRACE(bytes.toHex().constData());
        const QString name = fileNameFromBytes(bytes);
        EXPECT_EQ(decodeString(name), bytes);
        EXPECT_EQ(localBytes(name), bytes);
    }
    EXPECT_EQ(fileNameFromBytes("d\xc3\xa9"
                                "ck"),
              QString::fromUtf8("d\xc3\xa9"
                                "ck"));
    EXPECT_EQ(fileNameFromBytes("d\xe9"
                                "ck"),
              QStringLiteral("d") + QChar(0xDCE9) + QStringLiteral("ck"));
}
