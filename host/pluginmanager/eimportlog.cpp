#include "eimportlog.h"

void EImportLog::statusText(EDataConvertor *convertor, const QString &text)
{
    Q_UNUSED(convertor);
    std::lock_guard<std::mutex> lock(mutex);
    log.append(Entry{Entry::StatusText, text, 0});
}

void EImportLog::dataItemInfo(EDataConvertor *convertor, const QString &label, int count)
{
    Q_UNUSED(convertor);
    std::lock_guard<std::mutex> lock(mutex);
    log.append(Entry{Entry::DataItemInfo, label, count});
}

QList<EImportLog::Entry> EImportLog::entries() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

void EImportLog::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
}
