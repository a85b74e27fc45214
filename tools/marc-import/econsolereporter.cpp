#include "econsolereporter.h"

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
    QByteArray bytes = text.toLocal8Bit();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
