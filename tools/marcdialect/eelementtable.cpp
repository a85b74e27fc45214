#include "eelementtable.h"

#include <iterator>

namespace {

// Node orders measured on real decks: a positive volume for every solid cell
// and a consistent winding for the plane ones with these orders. A wedge's
// first triangle winds the other way round in VTK; meshio turns its own wedge
// into VTK's order when it writes, so it takes the deck's.
constexpr EElementType Types[] = {
    {6, 3, 5, 3, {0, 1, 2}, "triangle", {0, 1, 2}},
    {125, 6, 22, 6, {0, 1, 2, 3, 4, 5}, "triangle6", {0, 1, 2, 3, 4, 5}},
    {11, 4, 9, 4, {0, 1, 2, 3}, "quad", {0, 1, 2, 3}},
    {114, 4, 9, 4, {0, 1, 2, 3}, "quad", {0, 1, 2, 3}},
    {75, 4, 9, 4, {0, 1, 2, 3}, "quad", {0, 1, 2, 3}},
    {27, 8, 23, 8, {0, 1, 2, 3, 4, 5, 6, 7}, "quad8", {0, 1, 2, 3, 4, 5, 6, 7}},
    {7, 8, 12, 8, {0, 1, 2, 3, 4, 5, 6, 7}, "hexahedron", {0, 1, 2, 3, 4, 5, 6, 7}},
    // The ninth node has no coordinates: the cell is the first eight.
    {84, 9, 12, 8, {0, 1, 2, 3, 4, 5, 6, 7}, "hexahedron", {0, 1, 2, 3, 4, 5, 6, 7}},
    {21,
     20,
     25,
     20,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
     "hexahedron20",
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
    {57,
     20,
     25,
     20,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
     "hexahedron20",
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
    {134, 4, 10, 4, {0, 1, 2, 3}, "tetra", {0, 1, 2, 3}},
    {127, 10, 24, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "tetra10", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {136, 6, 13, 6, {0, 2, 1, 3, 5, 4}, "wedge", {0, 1, 2, 3, 4, 5}},
    {3, 4, 9, 4, {0, 1, 2, 3}, "quad", {0, 1, 2, 3}},
    {54, 8, 23, 8, {0, 1, 2, 3, 4, 5, 6, 7}, "quad8", {0, 1, 2, 3, 4, 5, 6, 7}},
    // The fifth node has no coordinates: the cell is the first four.
    {118, 5, 9, 4, {0, 1, 2, 3}, "quad", {0, 1, 2, 3}},
    {117, 8, 12, 8, {0, 1, 2, 3, 4, 5, 6, 7}, "hexahedron", {0, 1, 2, 3, 4, 5, 6, 7}},
    // A truss member and a beam: straight lines between their two nodes.
    {9, 2, 3, 2, {0, 1}, "line", {0, 1}},
    {52, 2, 3, 2, {0, 1}, "line", {0, 1}},
};

} // namespace

const EElementType *EElementTable::find(int marcType)
{
    for (const EElementType &type : Types) {
        if (type.marcType == marcType)
            return &type;
    }
    return nullptr;
}

const EElementType *EElementTable::begin()
{
    return std::begin(Types);
}

const EElementType *EElementTable::end()
{
    return std::end(Types);
}
