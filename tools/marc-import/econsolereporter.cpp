#include "econsolereporter.h"

#include <decodestring.h>

#include <QByteArray>

#include <cstdio>

EConsoleReporter::EConsoleReporter(bool quiet) : m_quiet(quiet)
{
}

void EConsoleReporter::statusText(EDataConvertor *convertor, const QString &text)
{
    Q_UNUSED(convertor);
    if (!m_quiet)
        printLine(text);
}

void EConsoleReporter::dataItemInfo(EDataConvertor *convertor, const QString &label, int count)
{
    Q_UNUSED(convertor);
    if (!m_quiet)
        printLine(QStringLiteral("%1: %2").arg(label).arg(count));
}

void EConsoleReporter::printLine(const QString &text)
{
    // File names in the text come out as the bytes the user gave.
    QByteArray bytes = localBytes(text);
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
