#include "enodeidbits.h"

#include <ehugepages.h>

#include <algorithm>
#include <cstring>
#include <utility>

ENodeIdBits::~ENodeIdBits()
{
    EHugePages::release(m_words, size_t(m_wordCount) * sizeof(quint64));
}

ENodeIdBits::ENodeIdBits(ENodeIdBits &&other) noexcept
    : m_words(std::exchange(other.m_words, nullptr)),
      m_wordCount(std::exchange(other.m_wordCount, 0)),
      m_repeated(other.m_repeated),
      m_mappedOnly(other.m_mappedOnly)
{
}

ENodeIdBits &ENodeIdBits::operator=(ENodeIdBits &&other) noexcept
{
    if (this != &other) {
        EHugePages::release(m_words, size_t(m_wordCount) * sizeof(quint64));
        m_words = std::exchange(other.m_words, nullptr);
        m_wordCount = std::exchange(other.m_wordCount, 0);
        m_repeated = other.m_repeated;
        m_mappedOnly = other.m_mappedOnly;
    }
    return *this;
}

bool ENodeIdBits::reserve(quint32 maxId)
{
    const quint32 needed = maxId / 64 + 1;
    if (needed <= m_wordCount)
        return true;
    // At least twice the table before: IDs that grow steadily copy it a few times only.
    size_t bytes = std::max<size_t>(size_t(needed), size_t(m_wordCount) * 2) * sizeof(quint64);
    if (m_mappedOnly)
        bytes = std::max(bytes, EHugePages::HugePageBytes);
    // Whole words, at most one for each possible ID.
    const auto words = quint32(std::min<size_t>(bytes / sizeof(quint64), size_t(1) << 26));
    auto *table = static_cast<quint64 *>(EHugePages::allocate(size_t(words) * sizeof(quint64)));
    if (!table)
        return false;
    if (m_wordCount > 0)
        std::memcpy(table, m_words, size_t(m_wordCount) * sizeof(quint64));
    std::memset(table + m_wordCount, 0, size_t(words - m_wordCount) * sizeof(quint64));
    EHugePages::release(m_words, size_t(m_wordCount) * sizeof(quint64));
    m_words = table;
    m_wordCount = words;
    return true;
}

bool ENodeIdBits::add(const EProjectNode *nodes, qint64 count, quint32 maxId)
{
    bool repeated = false;
    for (qint64 i = 0; i < count; ++i) {
        const quint32 id = nodes[i].id;
        if (id / 64 >= m_wordCount && (id > maxId || !reserve(id))) {
            m_repeated = m_repeated || repeated;
            return false;
        }
        quint64 &word = m_words[id / 64];
        const quint64 bit = quint64(1) << (id % 64);
        repeated |= (word & bit) != 0;
        word |= bit;
    }
    m_repeated = m_repeated || repeated;
    return true;
}
