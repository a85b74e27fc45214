#ifndef EBRICK8ELEMENT_H
#define EBRICK8ELEMENT_H

#include "eprojectelement.h"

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
    // The slots are read one at a time (volatile: the compiler merges no two):
    // an importer writes them one or two at a time just before it appends, and
    // a read that spans several of those writes cannot take its bytes from
    // them; it waits until they reach the cache, behind the stores of the
    // record before into fresh memory (bench/README.md, the stores' append).
    EBrick8Element(const EBrick8Element &other) : EProjectElement(other)
    {
        for (int slot = 0; slot < NodeCount; ++slot)
            m_nodes[slot] = static_cast<const volatile qint32 &>(other.m_nodes[slot]);
    }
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
    // order; other corner numbers place nothing.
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
    qint32 m_nodes[NodeCount];
};

#endif // EBRICK8ELEMENT_H
