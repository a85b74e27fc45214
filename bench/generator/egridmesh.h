#ifndef EGRIDMESH_H
#define EGRIDMESH_H

#include <array>
#include <cstdint>

// A structured block of nx * ny * nz points, each cell cut into six
// tetrahedra along its main diagonal (a conforming split: neighbouring cells cut
// their shared faces the same way). Node IDs run 1, 2, ... with i fastest.
//
// Coordinates carry deterministic jitter so that every real has a full set of
// digits to parse, and the block straddles the origin so that some are negative.
class EGridMesh
{
public:
    static constexpr int TetsPerCell = 6;

    EGridMesh(std::int64_t nx, std::int64_t ny, std::int64_t nz);

    std::int64_t nodeCount() const { return size[0] * size[1] * size[2]; }
    std::int64_t cellCount() const { return (size[0] - 1) * (size[1] - 1) * (size[2] - 1); }
    std::int64_t tetCount() const { return cellCount() * TetsPerCell; }
    std::int64_t extent(int axis) const { return size[axis]; }

    std::int64_t nodeId(std::int64_t i, std::int64_t j, std::int64_t k) const
    {
        return 1 + i + size[0] * (j + size[1] * k);
    }
    std::array<double, 3> point(std::int64_t i, std::int64_t j, std::int64_t k) const;

    // The IDs of a cell's eight corners, corner c at offset (c & 1, c >> 1 & 1, c >> 2).
    std::array<std::int64_t, 8> cellCorners(std::int64_t i, std::int64_t j, std::int64_t k) const;
    // Corner indices of the cell's tetrahedra, each of positive volume:
    // (n2 - n1) x (n3 - n1) points towards n4.
    static const int TetCorners[TetsPerCell][4];

private:
    std::int64_t size[3];
};

#endif // EGRIDMESH_H
