/*
 * Appends reports to one list under a mutex, in the order their threads take the lock; the sending
 * convertor is not kept.
 */
#include "eimportlog.h"

void EImportLog::statusText(EDataConvertor *convertor, const QString &text)
{
    Q_UNUSED(convertor);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.append(Entry{Entry::StatusText, text, 0});
}

void EImportLog::dataItemInfo(EDataConvertor *convertor, const QString &label, int count)
{
    Q_UNUSED(convertor);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.append(Entry{Entry::DataItemInfo, label, count});
}

QList<EImportLog::Entry> EImportLog::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied before the lock is released, so later reports do not change the caller's list.
    return m_entries;
}

void EImportLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}
