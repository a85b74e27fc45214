#ifndef EMESH_H
#define EMESH_H

#include <ehugepages.h>

#include <QByteArray>
#include <QtGlobal>

#include <map>
#include <new>
#include <vector>

// The whole mesh of a deck as the mesh reader finds it: every node, and every
// element of a type in the element table as a VTK cell, its nodes named by ID.
struct EMesh {
    // Arrays of hundreds of MB for a large deck: in huge pages.
    template <typename T>
    using Array = EHugePageArray<T>;

    // The cells of one VTK type, in the order the deck gives them. The VTK grid
    // takes the blocks over and names the nodes by point index instead.
    struct CellBlock {
        int vtkType = 0;
        int cellNodes = 0;
        Array<qint32> nodes; // node IDs (in the grid: point indices), cellNodes a cell, in VTK's order
        Array<qint32> elementIds;
        Array<qint32> marcTypes; // in the grid: empty where the cells carry none

        qint64 cellCount() const { return qint64(elementIds.size()); }
    };

    // A named set as the deck's lines give it: IDs and ranges of IDs, looked up
    // only once the whole mesh is read (a set may come before the elements it
    // names). A thousand sets over millions of cells cost their items, not a
    // flag a cell each.
    struct Set {
        enum class Kind { Elements, Nodes, Faces, Edges };
        struct Range {
            qint32 first;
            qint32 last;
            qint32 side; // faces and edges: the face or edge number
        };

        Kind kind = Kind::Elements;
        QByteArray name;
        qint64 row = 0; // of the define line
        std::vector<qint32> ids;
        std::vector<qint32> sides; // faces and edges: the face or edge number of each ID
        std::vector<Range> ranges; // A to B: every ID from first to last

        bool isEmpty() const { return ids.empty() && ranges.empty(); }
        // Whether each item is an element with a face or edge number.
        bool hasSides() const { return kind == Kind::Faces || kind == Kind::Edges; }
        // The kind in a message: "element", "node", "face" or "edge".
        static const char *kindName(Kind kind)
        {
            switch (kind) {
            case Kind::Elements: return "element";
            case Kind::Nodes: return "node";
            case Kind::Faces: return "face";
            case Kind::Edges: return "edge";
            }
            return "";
        }
    };

    Array<double> coordinates; // x, y and z of each node, in the deck's order
    Array<qint32> nodeIds;
    // One block a VTK type, in the order the deck first names each.
    std::vector<CellBlock> blocks;
    // Element records of types that are not in the element table, by type.
    std::map<int, qint64> leftOutByType;
    // The deck's sets, in its order.
    std::vector<Set> sets;

    qint64 nodeCount() const { return qint64(nodeIds.size()); }
    qint64 cellCount() const { return cellCount(blocks); }
    // The cells of all `blocks` (the mesh's, or a VTK grid's).
    static qint64 cellCount(const std::vector<CellBlock> &blocks)
    {
        qint64 cells = 0;
        for (const CellBlock &block : blocks)
            cells += block.cellCount();
        return cells;
    }
};

#endif // EMESH_H
