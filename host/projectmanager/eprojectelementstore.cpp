/*
 * Keeps the limit and observer that element stores share; the virtual hooks do nothing unless a
 * store overrides them.
 */
#include "eprojectelementstore.h"

EProjectElementStore::EProjectElementStore() : m_capacity(-1)
{
}

EProjectElementStore::~EProjectElementStore() = default;

void EProjectElementStore::setCapacity(qint64 capacity)
{
    m_capacity = capacity;
    // Comes after the assignment, so that an override reads the new limit.
    appendRulesChanged();
}

void EProjectElementStore::setAppendObserver(AppendObserver observer)
{
    m_appended = std::move(observer);
    appendRulesChanged();
}

void EProjectElementStore::appendRulesChanged()
{
}

void EProjectElementStore::expectBytes(qint64 bytes)
{
    Q_UNUSED(bytes);
}

void EProjectElementStore::settle()
{
}
