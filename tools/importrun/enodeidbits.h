#ifndef ENODEIDBITS_H
#define ENODEIDBITS_H

#include <ebrick8element.h>
#include <eprojectnode.h>

#include <QtGlobal>

#include <cstddef>

// A project's node IDs as one bit each, the table grown as IDs come: the
// account's look-up of the nodes that elements name where the IDs are dense
// (decks mostly number their nodes from 1 with few gaps), small enough to stay
// in the cache. Its memory comes from EHugePages; with `mappedOnly` never from
// malloc (EHugePages::allocateMapped), for a thread that must not allocate there.
class ENodeIdBits
{
public:
    explicit ENodeIdBits(bool mappedOnly = false) : m_mappedOnly(mappedOnly) {}
    ~ENodeIdBits();
    ENodeIdBits(ENodeIdBits &&other) noexcept;
    ENodeIdBits &operator=(ENodeIdBits &&other) noexcept;
    ENodeIdBits(const ENodeIdBits &) = delete;
    ENodeIdBits &operator=(const ENodeIdBits &) = delete;

    // Room for IDs up to maxId; false when no memory can be had.
    bool reserve(quint32 maxId);
    // Adds the IDs of count nodes; false when one is past maxId or no memory
    // can be had (the IDs before it are added).
    bool add(const EProjectNode *nodes, qint64 count, quint32 maxId);
    // Whether an ID was added more than once.
    bool repeated() const { return m_repeated; }

    const quint64 *words() const { return m_words; }
    quint32 wordCount() const { return m_wordCount; }
    bool contains(int nodeId) const
    {
        const auto id = quint32(nodeId);
        return id / 64 < m_wordCount && (m_words[id / 64] >> (id % 64) & 1) != 0;
    }

    // Calls seen(brick) for each of count bricks, and missing(index) for those
    // that name a node not in the table, the first at firstIndex. Millions of
    // them: read without virtual calls, and a tetrahedron's repeated corners
    // (slots 3 and 5 to 7) looked up once.
    template <typename Seen, typename Missing>
    void checkBricks(const EBrick8Element *bricks, qint64 count, qint64 firstIndex, const Seen &seen,
                     const Missing &missing) const;

private:
    quint64 *m_words = nullptr;
    quint32 m_wordCount = 0;
    bool m_repeated = false;
    bool m_mappedOnly;
};

template <typename Seen, typename Missing>
void ENodeIdBits::checkBricks(const EBrick8Element *bricks, qint64 count, qint64 firstIndex, const Seen &seen,
                              const Missing &missing) const
{
    const quint64 *const table = m_words;
    const quint32 words = m_wordCount;
    // An ID past the table (a negative one among them) is not there.
    const auto has = [table, words](int nodeId) {
        const auto id = quint32(nodeId);
        const quint32 word = id / 64;
        return word < words && (table[word] >> (id % 64) & 1) != 0;
    };
    for (qint64 i = 0; i < count; ++i) {
        const EBrick8Element &brick = bricks[i];
        seen(brick);
        int slotNodes[EBrick8Element::NodeCount];
        for (int slot = 0; slot < EBrick8Element::NodeCount; ++slot)
            slotNodes[slot] = brick.EBrick8Element::node(slot);
        // Without branches, as unsigned bits (clang refuses '&' on bools).
        unsigned whole = unsigned(has(slotNodes[0])) & unsigned(has(slotNodes[1])) & unsigned(has(slotNodes[2]))
                         & unsigned(has(slotNodes[4]));
        if (slotNodes[3] != slotNodes[2] || slotNodes[5] != slotNodes[4] || slotNodes[6] != slotNodes[4]
            || slotNodes[7] != slotNodes[4])
            whole = whole & unsigned(has(slotNodes[3])) & unsigned(has(slotNodes[5])) & unsigned(has(slotNodes[6]))
                    & unsigned(has(slotNodes[7]));
        if (!whole)
            missing(firstIndex + i);
    }
}

#endif // ENODEIDBITS_H
