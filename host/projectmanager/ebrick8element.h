#ifndef EBRICK8ELEMENT_H
#define EBRICK8ELEMENT_H

#include "eprojectelement.h"

#include <cstring>

#if defined(__SSE2__)
#  include <emmintrin.h>
#endif

// An eight-node brick; degenerate forms are stored as bricks too. A four-node
// tetrahedron sits in it with its corners 1 to 4 in slots 0, 1, 2-3 and 4-7:
// the brick's top face and one edge of its bottom face collapse.
class PROJECTMANAGER_EXPORT EBrick8Element : public EProjectElement
{
public:
    static constexpr int Kind = 6;
    static constexpr int NodeCount = 8;
    static constexpr int TetraCornerCount = 4;

    EBrick8Element();
    ~EBrick8Element() override;
    // An importer writes a tetrahedron's corners just before it appends, each
    // with one store (setTetraCorner, inline: 4, 4, 8 and 16 bytes). The copy
    // reads the slots in those pieces: a read that spans several stores still
    // in flight cannot take its bytes from them and waits until they reach the
    // cache, behind the stores of the record before into fresh memory; and
    // four reads and two 16-byte stores cost less than eight of each
    // (bench/README.md, the stores' append). The volatile reads are never
    // merged into one.
    EBrick8Element(const EBrick8Element &other) : EProjectElement(other) { copySlots(m_nodes, other.m_nodes); }
    EBrick8Element &operator=(const EBrick8Element &) = default;

    int kind() const override { return Kind; }
    int nodeCount() const override { return NodeCount; }
    // Slots outside 0 to 7 read as 0 and are not written. Inline: an importer
    // sets eight slots per element.
    int node(int slot) const override { return slot >= 0 && slot < NodeCount ? m_nodes[slot] : 0; }
    void setNode(int slot, int nodeId) override
    {
        if (slot >= 0 && slot < NodeCount)
            m_nodes[slot] = nodeId;
    }

    // The first slot of a tetrahedron's corner (0 to 3); the corner fills the
    // slots up to the next corner's first one.
    static constexpr int tetraCornerSlot(int corner) { return corner < 2 ? corner : 1 << (corner - 1); }
    // Puts a tetrahedron's corner (0 to 3) into each of its slots, in ascending
    // order; other corner numbers place nothing. Inline, the compiler writes
    // each corner's slots with one store (4, 4, 8 and 16 bytes), which the
    // copy reads in the same pieces.
    void setTetraCorner(int corner, int nodeId)
    {
        if (corner < 0 || corner >= TetraCornerCount)
            return;
        for (int slot = tetraCornerSlot(corner); slot < tetraCornerSlot(corner + 1); ++slot)
            setNode(slot, nodeId);
    }
    // The node ID of a tetrahedron's corner (0 to 3), read from its first slot.
    int tetraCorner(int corner) const
    {
        return corner >= 0 && corner < TetraCornerCount ? node(tetraCornerSlot(corner)) : 0;
    }

private:
    static void copySlots(qint32 *to, const qint32 *from);

    qint32 m_nodes[NodeCount];
};

inline void EBrick8Element::copySlots(qint32 *to, const qint32 *from)
{
#if defined(__SSE2__)
    const volatile qint32 *first = from;
    const __m128i corners01 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first[0]), _mm_cvtsi32_si128(first[1]));
    const __m128i corner2 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from + 2));
    const __m128i low = _mm_unpacklo_epi64(corners01, corner2);
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + 4));
    std::memcpy(to, &low, sizeof low);
    std::memcpy(to + 4, &high, sizeof high);
#else
    for (int slot = 0; slot < NodeCount; ++slot)
        to[slot] = static_cast<const volatile qint32 &>(from[slot]);
#endif
}

#endif // EBRICK8ELEMENT_H
