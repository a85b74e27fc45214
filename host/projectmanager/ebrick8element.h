#ifndef EBRICK8ELEMENT_H
#define EBRICK8ELEMENT_H

#include "eprojectelement.h"

// An eight-node brick; degenerate forms (a tetrahedron with repeated corners)
// are stored as bricks too.
class PROJECTMANAGER_EXPORT EBrick8Element : public EProjectElement
{
public:
    static constexpr int Kind = 6;
    static constexpr int NodeCount = 8;

    EBrick8Element();
    ~EBrick8Element() override;
    EBrick8Element(const EBrick8Element &) = default;
    EBrick8Element &operator=(const EBrick8Element &) = default;

    int kind() const override { return Kind; }
    int nodeCount() const override { return NodeCount; }
    // Slots outside 0 to 7 read as 0 and are not written. Inline: an importer
    // sets eight slots per element.
    int node(int slot) const override { return slot >= 0 && slot < NodeCount ? nodes[slot] : 0; }
    void setNode(int slot, int nodeId) override
    {
        if (slot >= 0 && slot < NodeCount)
            nodes[slot] = nodeId;
    }

private:
    qint32 nodes[NodeCount];
};

#endif // EBRICK8ELEMENT_H
