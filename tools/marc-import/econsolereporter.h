#ifndef ECONSOLEREPORTER_H
#define ECONSOLEREPORTER_H

#include <eimportreporter.h>

#include <QString>

// Shows an importer's status texts and counts on stderr as they come, one line
// each, so that a long import can be watched; quiet, it only keeps the tally.
class EConsoleReporter : public EImportReporter
{
public:
    explicit EConsoleReporter(bool quiet);

    void statusText(EDataConvertor *convertor, const QString &text) override;
    void dataItemInfo(EDataConvertor *convertor, const QString &label, int count) override;

    // What the element blocks' headers reported so far: the records they hold,
    // of every type.
    qint64 elementRecordsReported() const { return elementRecords; }

    // Writes one line to stderr, unbuffered, in the local 8-bit encoding.
    static void printLine(const QString &text);

private:
    bool quiet;
    qint64 elementRecords = 0;
};

#endif // ECONSOLEREPORTER_H
