#ifndef EELEMENTTABLE_H
#define EELEMENTTABLE_H

#include <QtGlobal>

// The Marc element types whose records the whole-mesh reader turns into cells,
// each with its VTK cell and the order of its nodes there. Types not listed here
// (other beams and trusses, other shells, axisymmetric variants) are never guessed.
struct EElementType {
    static constexpr int MaxNodes = 20;

    int marcType;
    int recordNodes; // nodes in a record, after its ID and type
    int vtkType;     // VTK's cell type number
    int cellNodes;   // nodes of the VTK cell: the first ones of vtkOrder
    // Cell node i is the record's node vtkOrder[i] (0-based).
    int vtkOrder[MaxNodes];
    // meshio's name of the cell, and its node i as the record's node meshioOrder[i].
    const char *meshioType;
    int meshioOrder[MaxNodes];
};

class EElementTable
{
public:
    // The type's row, or null for a type not in the table.
    static const EElementType *find(int marcType);
    // Every row, in the table's order.
    static const EElementType *begin();
    static const EElementType *end();
};

#endif // EELEMENTTABLE_H
