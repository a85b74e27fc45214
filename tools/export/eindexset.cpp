/*
 * Gathers indices through add, puts them in order in finish, then answers count, contains and
 * fill. The constructor settles on a sorted list or a bitmap for good, and the other methods
 * branch on that choice. Reads of the list rely on finish, since the binary searches need sorted
 * order and the count must not include repeats.
 */
#include "eindexset.h"

#include <algorithm>
#include <cstring>

// The division rounds down: for size 1000 the limit is 15, so 15 expected members get a list and
// 16 get a bitmap of 16 words.
EIndexSet::EIndexSet(qint64 size, qint64 expected)
    : m_size(size), m_bitmap(expected > size / 64) // 8 bytes a member against one bit an index
{
    if (m_bitmap)
        m_bits.assign(size_t((size + 63) / 64), 0);
    else
        m_list.reserve(size_t(expected));
}

void EIndexSet::add(qint64 index)
{
    if (m_bitmap)
        m_bits[size_t(index / 64)] |= quint64(1) << (index % 64);
    else
        m_list.push_back(index);
}

void EIndexSet::finish()
{
    if (m_bitmap)
        return;
    std::sort(m_list.begin(), m_list.end());
    m_list.erase(std::unique(m_list.begin(), m_list.end()), m_list.end());
    // Fewer members than expected (IDs that name nothing): the room goes back.
    m_list.shrink_to_fit();
}

qint64 EIndexSet::count() const
{
    if (!m_bitmap)
        return qint64(m_list.size());
    qint64 members = 0;
    for (const quint64 word : m_bits)
        members += __builtin_popcountll(word);
    return members;
}

bool EIndexSet::contains(qint64 index) const
{
    if (index < 0 || index >= m_size)
        return false;
    if (m_bitmap)
        return (m_bits[size_t(index / 64)] >> (index % 64)) & 1;
    return std::binary_search(m_list.begin(), m_list.end(), index);
}

void EIndexSet::fill(qint64 first, qint64 count, quint8 *out) const
{
    // With size 100, first 90 and count 20, within is 10 and the last 10 bytes are zeroed; a first
    // past the size makes it 0.
    if (m_bitmap) {
        // Indices past the size (cells added after the set was made) are no members.
        const qint64 within = std::max<qint64>(0, std::min(count, m_size - first));
        std::memset(out + within, 0, size_t(count - within));
        for (qint64 i = 0; i < within; ++i) {
            const qint64 index = first + i;
            out[i] = quint8((m_bits[size_t(index / 64)] >> (index % 64)) & 1);
        }
        return;
    }
    std::memset(out, 0, size_t(count));
    for (auto member = std::lower_bound(m_list.begin(), m_list.end(), first);
         member != m_list.end() && *member < first + count; ++member)
        out[*member - first] = 1;
}
