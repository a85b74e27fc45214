#ifndef ECONSOLEREPORTER_H
#define ECONSOLEREPORTER_H

#include <eimportreporter.h>

#include <QString>

// Shows an importer's status texts and counts on stderr as they come, one line
// each, so that a long import can be watched; quiet, it shows nothing.
class EConsoleReporter : public EImportReporter
{
public:
    explicit EConsoleReporter(bool quiet);

    void statusText(EDataConvertor *convertor, const QString &text) override;
    void dataItemInfo(EDataConvertor *convertor, const QString &label, int count) override;

    // Writes one line to stderr, unbuffered, in the local 8-bit encoding.
    static void printLine(const QString &text);

private:
    bool m_quiet;
};

#endif // ECONSOLEREPORTER_H
