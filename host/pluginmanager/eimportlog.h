#ifndef EIMPORTLOG_H
#define EIMPORTLOG_H

#include "eimportreporter.h"

#include <QList>
#include <QString>

#include <mutex>

// A reporter that keeps everything it is told, in order. Safe to share between
// importers running on several threads.
class PLUGINMANAGER_EXPORT EImportLog : public EImportReporter
{
public:
    struct Entry {
        enum Kind { StatusText, DataItemInfo };
        Kind kind;
        QString text; // the status text, or the data item's label
        int count;    // the data item's count; 0 for a status text

        bool operator==(const Entry &other) const
        {
            return kind == other.kind && text == other.text && count == other.count;
        }
    };

    void statusText(EDataConvertor *convertor, const QString &text) override;
    void dataItemInfo(EDataConvertor *convertor, const QString &label, int count) override;

    QList<Entry> entries() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QList<Entry> m_entries;
};

#endif // EIMPORTLOG_H
