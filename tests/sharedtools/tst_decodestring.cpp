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
