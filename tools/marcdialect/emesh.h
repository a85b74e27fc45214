#ifndef EMESH_H
#define EMESH_H

#include <QtGlobal>

#include <map>
#include <vector>

// The whole mesh of a deck as the mesh reader finds it: every node, and every
// element of a type in the element table as a VTK cell, its nodes named by ID.
struct EMesh {
    // The cells of one VTK type, in the order the deck gives them.
    struct CellBlock {
        int vtkType = 0;
        int cellNodes = 0;
        std::vector<qint32> nodes; // node IDs, cellNodes a cell, in VTK's order
        std::vector<qint32> elementIds;
        std::vector<qint32> marcTypes;

        qint64 cellCount() const { return qint64(elementIds.size()); }
    };

    std::vector<double> coordinates; // x, y and z of each node, in the deck's order
    std::vector<qint32> nodeIds;
    // One block a VTK type, in the order the deck first names each.
    std::vector<CellBlock> blocks;
    // Element records of types that are not in the element table, by type.
    std::map<int, qint64> leftOutByType;

    qint64 nodeCount() const { return qint64(nodeIds.size()); }
    qint64 cellCount() const
    {
        qint64 cells = 0;
        for (const CellBlock &block : blocks)
            cells += block.cellCount();
        return cells;
    }
};

#endif // EMESH_H
