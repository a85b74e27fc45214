#include "econsolereporter.h"

#include <QByteArray>

#include <cstdio>

EConsoleReporter::EConsoleReporter(bool quietReporter) : quiet(quietReporter)
{
}

void EConsoleReporter::statusText(EDataConvertor *convertor, const QString &text)
{
    Q_UNUSED(convertor);
    if (!quiet)
        printLine(text);
}

void EConsoleReporter::dataItemInfo(EDataConvertor *convertor, const QString &label, int count)
{
    Q_UNUSED(convertor);
    // The tool installs no translator, so the label is the plugin's own text. A
    // header count of 0 or less announces no record.
    if (label == QLatin1String("Element Data") && count > 0)
        elementRecords += count;
    if (!quiet)
        printLine(QStringLiteral("%1: %2").arg(label).arg(count));
}

void EConsoleReporter::printLine(const QString &text)
{
    QByteArray bytes = text.toLocal8Bit();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}
