// marc-gen-deck: writes a structured tetrahedral block as a Marc input deck (free
// or fixed columns), or as Gmsh MSH 2.2 or Abaqus INP for reading the same mesh
// with other tools. Deterministic: the same options give the same bytes.

#include "egridmesh.h"

#include <etextbuffer.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

enum class Format { MarcFree, MarcFixed, Msh22, Inp };

// The defaults describe a free-format Marc deck of 100 nodes per side on standard output.
struct Options {
    std::int64_t grid[3] = {100, 100, 100};
    Format format = Format::MarcFree;
    // 0 means that no bricks are mixed in.
    std::int64_t mixEvery = 0;
    // As pre-processors write decks: lower-case keyword lines, an element block header of 0.
    bool preProcessor = false;
    // "-" stands for standard output.
    std::string output = "-";
};

// The writers fill this in as they go, and main prints it once the deck is complete.
struct Counts {
    std::int64_t nodes = 0;
    std::int64_t tets = 0;
    std::int64_t hex8 = 0;
    std::int64_t hex20 = 0;
    // The element ID of the last tetrahedron, then its four node IDs.
    std::int64_t lastTet[5] = {};
    std::int64_t elements() const { return tets + hex8 + hex20; }
};

// The largest ID that main admits, 2147483647, has exactly ten digits, so integers never outgrow
// their columns.
constexpr int IntWidth = 10;
// A sign, 16 digits, the point, the exponent's sign and one exponent digit add up to 20.
constexpr int RealWidth = 20;
// Fixed-column decks hold at most this many fields on a line; a longer record
// goes on over the next line. Free decks break records the same way.
constexpr int FieldsPerLine = 16;
constexpr int Hex8Type = 7;
constexpr int Hex20Type = 21;
constexpr int TetType = 134;

// Marc's brick corner order (bottom face counter-clockwise, then the top face)
// as grid-cell corner indices.
constexpr int HexCorners[8] = {0, 1, 3, 2, 4, 5, 7, 6};
// The brick's twelve edges in Marc's midside order, as pairs of brick corners.
constexpr int HexEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                 {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// The counts in the text follow from the defaults in Options: 99^3 cells of 6 tetrahedra are
// 5,821,794. Change both together.
void usage(std::FILE *to)
{
    std::fputs("usage: marc-gen-deck [--nodes-per-side N | --grid NX NY NZ]\n"
               "                     [--format free|fixed|msh22|inp] [--mix-other-types K] [--pre-processor]\n"
               "                     [-o FILE]\n"
               "  Writes a block of NX*NY*NZ nodes, each grid cell split into 6 four-node\n"
               "  tetrahedra (default 100^3 nodes: 1,000,000 nodes, 5,821,794 tetrahedra).\n"
               "  --format free    Marc deck, blank-separated fields, shortest round-trip reals (default)\n"
               "  --format fixed   Marc deck, 10-column integers and 20-column Fortran reals\n"
               "  --format msh22   Gmsh MSH 2.2 ASCII (element type 4)\n"
               "  --format inp     Abaqus INP (*NODE, *ELEMENT TYPE=C3D4)\n"
               "  --mix-other-types K  after every K-th tetrahedron add one type 7 (8-node) or\n"
               "                   type 21 (20-node, two lines) record, alternately; Marc formats only\n"
               "  --pre-processor  write the keyword lines in lower case and 0 as the element\n"
               "                   block's count, as pre-processors do; Marc formats only\n"
               "  -o FILE          output file (default: standard output)\n"
               "  Prints the counts written to standard error.\n",
               to);
}

// The whole argument must be a number: "12x" fails because parsing stops before the end, and empty
// or overflowing text fails through the error code. A number below the minimum has already been
// stored in *value when false is returned, so callers must give up on failure.
bool parseCount(const char *text, std::int64_t minimum, std::int64_t *value)
{
    const char *end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, *value);
    return result.ec == std::errc() && result.ptr == end && *value >= minimum;
}

// Parses the command line; false (with a message) on anything it does not know.
bool parseOptions(int argc, char **argv, Options *options, bool *help)
{
    for (int a = 1; a < argc; ++a) {
        const std::string_view arg = argv[a];
        // The number of arguments after this one. Each option that takes values tests it first, so
        // "--grid 5 5", with only 2 left, falls through to the last branch and is reported as
        // incomplete.
        const int left = argc - a - 1;
        // Help ends the parsing at once, so later arguments and the check of combinations below
        // are not reached.
        if (arg == "-h" || arg == "--help") {
            *help = true;
            return true;
        } else if (arg == "--nodes-per-side" && left >= 1) {
            std::int64_t n = 0;
            // The ++a consumes the value, so the loop goes on with the next option.
            if (!parseCount(argv[++a], 2, &n)) {
                std::fprintf(stderr, "marc-gen-deck: --nodes-per-side needs a whole number of at least 2\n");
                return false;
            }
            options->grid[0] = options->grid[1] = options->grid[2] = n;
        } else if (arg == "--grid" && left >= 3) {
            for (int axis = 0; axis < 3; ++axis) {
                if (!parseCount(argv[++a], 2, &options->grid[axis])) {
                    std::fprintf(stderr, "marc-gen-deck: --grid needs three whole numbers of at least 2\n");
                    return false;
                }
            }
        } else if (arg == "--format" && left >= 1) {
            const std::string_view name = argv[++a];
            if (name == "free")
                options->format = Format::MarcFree;
            else if (name == "fixed")
                options->format = Format::MarcFixed;
            else if (name == "msh22")
                options->format = Format::Msh22;
            else if (name == "inp")
                options->format = Format::Inp;
            else {
                std::fprintf(stderr, "marc-gen-deck: unknown format '%s'\n", argv[a]);
                return false;
            }
        } else if (arg == "--mix-other-types" && left >= 1) {
            if (!parseCount(argv[++a], 0, &options->mixEvery)) {
                std::fprintf(stderr, "marc-gen-deck: --mix-other-types needs a whole number\n");
                return false;
            }
        } else if (arg == "--pre-processor") {
            options->preProcessor = true;
        } else if (arg == "-o" && left >= 1) {
            options->output = argv[++a];
        } else {
            std::fprintf(stderr, "marc-gen-deck: unknown or incomplete option '%s'\n", argv[a]);
            return false;
        }
    }
    // This waits until all arguments are read, because --format may come after the options it
    // conflicts with. An explicit --mix-other-types 0 passes with any format.
    if ((options->mixEvery > 0 || options->preProcessor)
        && (options->format == Format::Msh22 || options->format == Format::Inp)) {
        std::fprintf(stderr, "marc-gen-deck: --mix-other-types and --pre-processor are for the Marc formats only\n");
        return false;
    }
    return true;
}

// One deck dialect's way of writing fields.
struct MarcFields {
    ETextBuffer &out;
    bool fixed;

    // `first` matters in free format only, where it suppresses the blank at the start of a line.
    // In fixed format the padding does the separating.
    void integer(std::int64_t value, bool first)
    {
        if (fixed)
            out.appendColumns(value, IntWidth);
        else {
            if (!first)
                out.append(' ');
            out.appendNumber(value);
        }
    }
    // There is no `first` here: in free format a blank is always written, so a real must follow
    // another field on its line.
    void real(double value)
    {
        if (fixed)
            out.appendFortranReal(value, RealWidth);
        else {
            out.append(' ');
            out.appendNumber(value);
        }
    }
    // One element record, broken after every FieldsPerLine fields.
    void record(std::int64_t id, int type, const std::int64_t *nodes, int nodeCount)
    {
        integer(id, true);
        integer(type, false);
        // The ID and type already take two fields. A 20-node brick therefore puts 14 nodes on its
        // first line and 6 on the second, while the 8-node brick (10 fields) and the tetrahedron
        // (6) stay on one.
        int onLine = 2;
        for (int n = 0; n < nodeCount; ++n) {
            // The break comes before a field and not after one, so a record that ends exactly at
            // the limit leaves no empty line behind.
            if (onLine == FieldsPerLine) {
                out.append('\n');
                onLine = 0;
            }
            integer(nodes[n], onLine == 0);
            ++onLine;
        }
        out.append('\n');
    }
};

void writeMarc(ETextBuffer &out, const EGridMesh &mesh, const Options &options, Counts *counts)
{
    MarcFields fields{out, options.format == Format::MarcFixed};
    const std::int64_t every = options.mixEvery;
    const std::int64_t tets = mesh.tetCount();
    // The block header comes before the records, so the number of bricks must be known in advance.
    // The rounded-down quotient matches the loop below: 48 tetrahedra with K = 10 give 4 bricks,
    // after numbers 10, 20, 30 and 40, and a header count of 52.
    const std::int64_t others = every > 0 ? tets / every : 0;

    // Lines before the blocks, as real decks have: the importer passes over them.
    out.append("TITLE               generated tetrahedral block\n");
    out.append("$ marc-gen-deck: ");
    out.appendNumber(mesh.extent(0));
    out.append('x');
    out.appendNumber(mesh.extent(1));
    out.append('x');
    out.appendNumber(mesh.extent(2));
    out.append(fields.fixed ? " nodes, fixed columns\n" : " nodes, free format\n");
    out.append("END\n");

    out.append(options.preProcessor ? "coordinates\n" : "COORDINATES\n");
    fields.integer(3, true);
    fields.integer(mesh.nodeCount(), false);
    out.append('\n');
    // The loops run with i fastest, as nodeId counts, so the IDs appear as 1, 2, 3 and so on
    // without gaps.
    for (std::int64_t k = 0; k < mesh.extent(2); ++k)
        for (std::int64_t j = 0; j < mesh.extent(1); ++j)
            for (std::int64_t i = 0; i < mesh.extent(0); ++i) {
                const auto p = mesh.point(i, j, k);
                fields.integer(mesh.nodeId(i, j, k), true);
                fields.real(p[0]);
                fields.real(p[1]);
                fields.real(p[2]);
                out.append('\n');
            }
    counts->nodes = mesh.nodeCount();

    out.append(options.preProcessor ? "connectivity\n" : "CONNECTIVITY\n");
    // Only the header changes to 0; the records that follow are the same as without the option.
    fields.integer(options.preProcessor ? 0 : tets + others, true);
    out.append('\n');
    // id numbers all elements, tet only the tetrahedra. With K = 2 the tetrahedra get IDs 1, 2, 4,
    // 5 and the bricks 3 and 6.
    std::int64_t id = 0;
    std::int64_t tet = 0;
    // A cell needs a further point along each axis, so each index stops one short of the extent.
    for (std::int64_t k = 0; k + 1 < mesh.extent(2); ++k)
        for (std::int64_t j = 0; j + 1 < mesh.extent(1); ++j)
            for (std::int64_t i = 0; i + 1 < mesh.extent(0); ++i) {
                const auto corner = mesh.cellCorners(i, j, k);
                for (const auto &t : EGridMesh::TetCorners) {
                    // TetCorners holds positions within the cell, and corner turns them into node
                    // IDs.
                    const std::int64_t nodes[4] = {corner[size_t(t[0])], corner[size_t(t[1])], corner[size_t(t[2])],
                                                   corner[size_t(t[3])]};
                    fields.record(++id, TetType, nodes, 4);
                    counts->lastTet[0] = id;
                    // Slot 0 holds the element ID, so the four node IDs go in from slot 1. Both
                    // arrays hold 64-bit integers, as a plain byte copy requires.
                    std::memcpy(counts->lastTet + 1, nodes, sizeof nodes);
                    ++counts->tets;
                    // The test for 0 must come first, since it guards the remainder against
                    // division by zero. Without mixing, tet is not counted at all, and nothing
                    // else needs it then.
                    if (every == 0 || ++tet % every != 0)
                        continue;
                    std::int64_t hex[20];
                    // The eight corners must be in place before the midside slots, which copy from
                    // them.
                    for (int c = 0; c < 8; ++c)
                        hex[c] = corner[size_t(HexCorners[c])];
                    // The grid has no midside nodes: each midside slot names its
                    // edge's first corner. The importer passes these records over.
                    for (int e = 0; e < 12; ++e)
                        hex[8 + e] = hex[HexEdges[e][0]];
                    // The quotient numbers the bricks from 1: with K = 10, tetrahedron 10 gives 1
                    // and an 8-node brick, tetrahedron 20 gives 2 and a 20-node one.
                    if ((tet / every) % 2 == 1) {
                        fields.record(++id, Hex8Type, hex, 8);
                        ++counts->hex8;
                    } else {
                        fields.record(++id, Hex20Type, hex, 20);
                        ++counts->hex20;
                    }
                }
            }
    out.append("$ end of the generated block\n");
}

// One line per node: the ID, then each coordinate after `separator`.
void writeNodeLines(ETextBuffer &out, const EGridMesh &mesh, const char *separator, Counts *counts)
{
    for (std::int64_t k = 0; k < mesh.extent(2); ++k)
        for (std::int64_t j = 0; j < mesh.extent(1); ++j)
            for (std::int64_t i = 0; i < mesh.extent(0); ++i) {
                const auto p = mesh.point(i, j, k);
                out.appendNumber(mesh.nodeId(i, j, k));
                for (double c : p) {
                    out.append(separator);
                    out.appendNumber(c);
                }
                out.append('\n');
            }
    counts->nodes = mesh.nodeCount();
}

// One line per tetrahedron: the ID and `tags`, then each corner after `separator`.
void writeTetLines(ETextBuffer &out, const EGridMesh &mesh, const char *tags, const char *separator, Counts *counts)
{
    // On the default grid the first tetrahedron has nodes 1, 2, 102 and 10102. MSH gets the line
    // "1 4 2 1 1 1 2 102 10102" and INP "1, 1, 2, 102, 10102".
    std::int64_t id = 0;
    for (std::int64_t k = 0; k + 1 < mesh.extent(2); ++k)
        for (std::int64_t j = 0; j + 1 < mesh.extent(1); ++j)
            for (std::int64_t i = 0; i + 1 < mesh.extent(0); ++i) {
                const auto corner = mesh.cellCorners(i, j, k);
                for (const auto &t : EGridMesh::TetCorners) {
                    out.appendNumber(++id);
                    out.append(tags);
                    for (int c : t) {
                        out.append(separator);
                        out.appendNumber(corner[size_t(c)]);
                    }
                    out.append('\n');
                    counts->lastTet[0] = id;
                    for (int c = 0; c < 4; ++c)
                        counts->lastTet[c + 1] = corner[size_t(t[c])];
                }
            }
    // IDs start at 1 and have no gaps here, so the last one is also the count.
    counts->tets = id;
}

// Both sections state their count before their lines. The counts come from the mesh and must agree
// with what writeNodeLines and writeTetLines produce.
void writeMsh22(ETextBuffer &out, const EGridMesh &mesh, Counts *counts)
{
    out.append("$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n");
    out.appendNumber(mesh.nodeCount());
    out.append('\n');
    writeNodeLines(out, mesh, " ", counts);
    out.append("$EndNodes\n$Elements\n");
    out.appendNumber(mesh.tetCount());
    out.append('\n');
    // Type 4: four-node tetrahedron; tags: physical 1, elementary 1.
    writeTetLines(out, mesh, " 4 2 1 1", " ", counts);
    out.append("$EndElements\n");
}

// No counts are written in this format; a keyword line starts each list.
void writeInp(ETextBuffer &out, const EGridMesh &mesh, Counts *counts)
{
    out.append("*HEADING\ngenerated tetrahedral block\n*NODE\n");
    writeNodeLines(out, mesh, ", ", counts);
    out.append("*ELEMENT, TYPE=C3D4, ELSET=BLOCK\n");
    writeTetLines(out, mesh, "", ", ", counts);
}

// The names are those that --format accepts, so a new format needs an entry here and in
// parseOptions.
const char *formatName(Format format)
{
    switch (format) {
    case Format::MarcFree: return "free";
    case Format::MarcFixed: return "fixed";
    case Format::Msh22: return "msh22";
    case Format::Inp: return "inp";
    }
    return "?";
}

} // namespace

// Returns 2 for unusable options or too large a grid, 1 when the output can not be created or
// written, and 0 otherwise, help included.
int main(int argc, char **argv)
{
    Options options;
    bool help = false;
    if (!parseOptions(argc, argv, &options, &help)) {
        usage(stderr);
        return 2;
    }
    if (help) {
        usage(stdout);
        return 0;
    }

    const EGridMesh mesh(options.grid[0], options.grid[1], options.grid[2]);
    // Marc decks and the importer hold IDs and counts in 32-bit integers.
    const std::int64_t others = options.mixEvery > 0 ? mesh.tetCount() / options.mixEvery : 0;
    // The node test divides the limit instead of multiplying the three sizes, so it also works
    // when their product would not fit. parseCount has ensured sizes of at least 2, so no divisor
    // is zero. For a cube the element test is the tighter one: without bricks, 711 nodes per side
    // give 2,147,466,000 tetrahedra and pass, while 712 are refused.
    if (options.grid[0] > std::numeric_limits<std::int32_t>::max() / options.grid[1] / options.grid[2]
        || mesh.tetCount() + others > std::numeric_limits<std::int32_t>::max()) {
        std::fprintf(stderr, "marc-gen-deck: the grid gives more than 2^31-1 nodes or elements\n");
        return 2;
    }

    const bool toStdout = options.output == "-";
    // Binary mode keeps a newline as one byte, so the file's size agrees with the byte count
    // printed at the end.
    std::FILE *file = toStdout ? stdout : std::fopen(options.output.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "marc-gen-deck: can not create %s: %s\n", options.output.c_str(), std::strerror(errno));
        return 1;
    }

    // The buffer hands its chunks to this function, and a short write is reported back as false.
    ETextBuffer out([file](const char *data, std::int64_t size) {
        return std::fwrite(data, 1, size_t(size), file) == size_t(size);
    });
    Counts counts;
    switch (options.format) {
    case Format::MarcFree:
    case Format::MarcFixed: writeMarc(out, mesh, options, &counts); break;
    case Format::Msh22: writeMsh22(out, mesh, &counts); break;
    case Format::Inp: writeInp(out, mesh, &counts); break;
    }
    // The order matters: the first flush moves the rest of the text into the C stream, the second
    // pushes it on to the system. After a failure of the first, the second is skipped.
    bool ok = out.flush() && std::fflush(file) == 0;
    // Closing can fail as well, for example when the last data can not be stored, so its result
    // counts. The file is closed even after an earlier failure, while standard output is left
    // open.
    if (!toStdout && std::fclose(file) != 0)
        ok = false;
    if (!ok) {
        std::fprintf(stderr, "marc-gen-deck: writing %s failed\n", options.output.c_str());
        return 1;
    }

    // One line of key=value pairs: easy to read and to parse in scripts.
    std::fprintf(stderr,
                 "marc-gen-deck: file=%s format=%s nodes=%" PRId64 " elements=%" PRId64 " type134=%" PRId64
                 " type7=%" PRId64 " type21=%" PRId64 " bytes=%" PRId64 " last134=%" PRId64 ":%" PRId64 ",%" PRId64
                 ",%" PRId64 ",%" PRId64 "\n",
                 options.output.c_str(), formatName(options.format), counts.nodes, counts.elements(), counts.tets,
                 counts.hex8, counts.hex20, out.bytesWritten(), counts.lastTet[0], counts.lastTet[1], counts.lastTet[2],
                 counts.lastTet[3], counts.lastTet[4]);
    return 0;
}
