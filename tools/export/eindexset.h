#ifndef EINDEXSET_H
#define EINDEXSET_H

#include <QtGlobal>

#include <vector>

// The indices of a set's members among `size` cells or points, each once: as
// a sorted list while the members are few (a grain of a polycrystal, 8 bytes
// each), as a bitmap once a list would take more (a set of all the elements,
// size / 8 bytes), so that no set costs more than the smaller of the two.
class EIndexSet
{
public:
    EIndexSet() = default;
    // Members to come: about `expected` of them among `size` indices.
    EIndexSet(qint64 size, qint64 expected);

    // Adds an index in [0, size); adding it again changes nothing.
    void add(qint64 index);
    // Puts the members added into order; called once, before they are read.
    void finish();

    qint64 size() const { return m_size; }
    qint64 count() const;
    bool contains(qint64 index) const;
    // Writes 1 for each member and 0 for each other index of [first, first + count)
    // into out, indices past the size included.
    void fill(qint64 first, qint64 count, quint8 *out) const;
    // Calls take(index) for each member in order.
    template <typename Take>
    void forEach(Take take) const
    {
        if (!m_bitmap) {
            for (const qint64 index : m_list)
                take(index);
            return;
        }
        for (size_t word = 0; word < m_bits.size(); ++word) {
            for (quint64 bits = m_bits[word]; bits != 0; bits &= bits - 1)
                take(qint64(word) * 64 + __builtin_ctzll(bits));
        }
    }

private:
    qint64 m_size = 0;
    bool m_bitmap = false;
    std::vector<qint64> m_list;
    std::vector<quint64> m_bits;
};

#endif // EINDEXSET_H
