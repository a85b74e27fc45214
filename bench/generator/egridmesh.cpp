#include "egridmesh.h"

namespace {

// Grid spacing per axis: distinct, with digits that do not terminate early.
constexpr double Spacing[3] = {0.0137, 0.0211, 0.0173};
// Jitter stays within 5 % of the spacing: every tetrahedron keeps its orientation.
constexpr double JitterFraction = 0.05;

// SplitMix64: a fixed, well-mixed hash, so the same grid gives the same deck.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A value in [-1, 1) from a hash.
double unit(std::uint64_t hash)
{
    return double(hash >> 11) * 0x1.0p-52 - 1.0;
}

} // namespace

// Corner indices: bit 0 is x, bit 1 is y, bit 2 is z. Each tetrahedron walks from
// corner 0 to corner 7 along one order of the axes; odd orders swap their middle
// corners to keep the volume positive.
const int EGridMesh::TetCorners[TetsPerCell][4] = {
    {0, 1, 3, 7}, {0, 2, 6, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}, {0, 3, 2, 7}, {0, 6, 4, 7},
};

EGridMesh::EGridMesh(std::int64_t nx, std::int64_t ny, std::int64_t nz) : size{nx, ny, nz}
{
}

std::array<double, 3> EGridMesh::point(std::int64_t i, std::int64_t j, std::int64_t k) const
{
    const std::int64_t index[3] = {i, j, k};
    const std::uint64_t node = std::uint64_t(nodeId(i, j, k));
    std::array<double, 3> p{};
    for (int axis = 0; axis < 3; ++axis) {
        const double jitter = unit(mix(node * 3 + std::uint64_t(axis))) * JitterFraction * Spacing[axis];
        p[std::size_t(axis)] = double(index[axis] - size[axis] / 3) * Spacing[axis] + jitter;
    }
    return p;
}

std::array<std::int64_t, 8> EGridMesh::cellCorners(std::int64_t i, std::int64_t j, std::int64_t k) const
{
    const std::int64_t base = nodeId(i, j, k);
    const std::int64_t dy = size[0];
    const std::int64_t dz = size[0] * size[1];
    return {base, base + 1, base + dy, base + dy + 1, base + dz, base + dz + 1, base + dz + dy, base + dz + dy + 1};
}
