/*
 * Keeps a set of node IDs as one bit per ID in a growing table of 64-bit words, and remembers
 * whether an added ID was already there. Adding nodes sets their bits and enlarges the table when
 * an ID lies past its end. The table has one owner and must be released in the way it was
 * allocated, so the mapped flag moves along with the pointer.
 */
#include "enodeidbits.h"

#include <ehugepages.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

void releaseWords(quint64 *words, quint32 count, bool mapped)
{
    const size_t bytes = size_t(count) * sizeof(quint64);
    if (mapped)
        EHugePages::releaseMapped(words, bytes);
    else
        EHugePages::release(words, bytes);
}

} // namespace

ENodeIdBits::~ENodeIdBits()
{
    releaseWords(m_words, m_wordCount, m_mappedOnly);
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
    // Assigning to itself would otherwise release the table it goes on using.
    if (this != &other) {
        releaseWords(m_words, m_wordCount, m_mappedOnly);
        m_words = std::exchange(other.m_words, nullptr);
        m_wordCount = std::exchange(other.m_wordCount, 0);
        m_repeated = other.m_repeated;
        m_mappedOnly = other.m_mappedOnly;
    }
    return *this;
}

bool ENodeIdBits::reserve(quint32 maxId)
{
    // ID 63 needs one word, ID 64 two.
    const quint32 needed = maxId / 64 + 1;
    if (needed <= m_wordCount)
        return true;
    // At least twice the table before: IDs that grow steadily copy it a few times only.
    // At most a word for each 64 of the 2^31 IDs.
    const quint32 words = std::max(needed, std::min(m_wordCount * 2, quint32(1) << 25));
    const size_t bytes = size_t(words) * sizeof(quint64);
    auto *table =
        static_cast<quint64 *>(m_mappedOnly ? EHugePages::allocateMapped(bytes) : EHugePages::allocate(bytes));
    if (!table)
        return false;
    if (m_wordCount > 0)
        std::memcpy(table, m_words, size_t(m_wordCount) * sizeof(quint64));
    // Mapped memory comes cleared.
    if (!m_mappedOnly)
        std::memset(table + m_wordCount, 0, bytes - size_t(m_wordCount) * sizeof(quint64));
    // The old table goes only after its words are copied; a failed allocation leaves it in use.
    releaseWords(m_words, m_wordCount, m_mappedOnly);
    m_words = table;
    m_wordCount = words;
    return true;
}

bool ENodeIdBits::add(const EProjectNode *nodes, qint64 count, quint32 maxId)
{
    bool repeated = false;
    for (qint64 i = 0; i < count; ++i) {
        const quint32 id = nodes[i].id;
        // maxId only limits growth: an ID the table already covers is taken even above it.
        if (id / 64 >= m_wordCount && (id > maxId || !reserve(id))) {
            m_repeated = m_repeated || repeated;
            return false;
        }
        // ID 70 is bit 6 of word 1.
        quint64 &word = m_words[id / 64];
        const quint64 bit = quint64(1) << (id % 64);
        repeated |= (word & bit) != 0;
        word |= bit;
    }
    m_repeated = m_repeated || repeated;
    return true;
}
