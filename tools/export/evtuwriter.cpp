#include "evtuwriter.h"
#include "eoutputfile.h"
#include "evtkgrid.h"

#include <edeckfile.h>
#include <ethreadfanout.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Arrays are made, written and compressed in blocks of this many bytes: memory
// stays small for any deck, and the cancel flag is looked at once per block.
constexpr qint64 BlockBytes = qint64(1) << 20;

// One DataArray of the appended section: `tuples` tuples of `components` values
// of `valueSize` bytes each, produced a range of tuples at a time.
struct EDataArray {
    const char *vtkType;
    int valueSize;
    int components;
    const char *name; // null: no Name attribute
    qint64 tuples;
    // Fills `count` tuples from `first` on into `out`; false on a failure, which it describes in `error`.
    std::function<bool(qint64 first, qint64 count, char *out, QString *error)> fill;

    qint64 tupleBytes() const { return qint64(valueSize) * components; }
    qint64 tuplesPerBlock() const { return BlockBytes / tupleBytes(); }
    qint64 bytes() const { return tuples * tupleBytes(); }
};

// Calls take(block, index in the block, count, index in the range) for the part
// of the range [first, first + count) in each block; starts[b] is the first index
// of block b, starts.back() the end of the last.
template <typename Take>
void acrossBlocks(const std::vector<qint64> &starts, qint64 first, qint64 count, Take take)
{
    size_t b = size_t(std::upper_bound(starts.begin(), starts.end(), first) - starts.begin() - 1);
    for (qint64 done = 0; done < count;) {
        while (first + done >= starts[b + 1])
            ++b;
        const qint64 n = std::min(count - done, starts[b + 1] - (first + done));
        take(b, first + done - starts[b], n, done);
        done += n;
    }
}

template <typename T>
void store(char *out, qint64 index, T value)
{
    std::memcpy(out + index * qint64(sizeof(T)), &value, sizeof(T));
}

// Text for an attribute value: the five characters XML gives a meaning escaped.
QByteArray xmlText(const QByteArray &text)
{
    QByteArray escaped;
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

QByteArray dataArrayTag(const EDataArray &array, qint64 offset)
{
    QByteArray tag = "        <DataArray type=\"" + QByteArray(array.vtkType) + '"';
    if (array.name)
        tag += " Name=\"" + QByteArray(array.name) + '"';
    // Declared only above VTK's default of 1: meshio reads a declared 1 as (n, 1) arrays, not (n,).
    if (array.components > 1)
        tag += " NumberOfComponents=\"" + QByteArray::number(array.components) + '"';
    tag += " format=\"appended\" offset=\"" + QByteArray::number(offset) + "\"/>\n";
    return tag;
}

// compress2() of one block (the same bytes), fed to zlib in pieces with a look
// at the cancel flag between them: a block takes some 10 ms of a core, a
// piece a fraction of one. Z_BUF_ERROR when cancelled.
int compressBlock(const char *raw, uLong rawSize, char *packed, uLongf *packedSize, const std::atomic<bool> &cancelled)
{
    constexpr uLong Piece = uLong(1) << 16;
    z_stream stream = {};
    int result = deflateInit(&stream, Z_BEST_SPEED);
    if (result != Z_OK)
        return result;
    stream.next_out = reinterpret_cast<Bytef *>(packed);
    stream.avail_out = uInt(*packedSize);
    uLong given = 0;
    do {
        if (cancelled.load(std::memory_order_relaxed)) {
            result = Z_BUF_ERROR;
            break;
        }
        const uLong piece = std::min(Piece, rawSize - given);
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw + given));
        stream.avail_in = uInt(piece);
        given += piece;
        result = deflate(&stream, given == rawSize ? Z_FINISH : Z_NO_FLUSH);
    } while (result == Z_OK && given < rawSize);
    *packedSize = stream.total_out;
    deflateEnd(&stream);
    return result == Z_STREAM_END ? Z_OK : result == Z_OK ? Z_BUF_ERROR : result;
}

// An array as vtkZLibDataCompressor lays it out: a header of UInt64 (the block
// count, the block size, the last block's size, each block's compressed size),
// then the blocks. The blocks are made and compressed on a few threads, zlib
// being most of the export's time. False on cancel or failure, with the error
// of the first failing block.
bool compressArray(const EDataArray &array, std::vector<char> *out, QString *error, const std::atomic<bool> &cancelled,
                   const QString &fileName)
{
    const qint64 blockTuples = array.tuplesPerBlock();
    const qint64 blocks = (array.tuples + blockTuples - 1) / blockTuples;
    std::vector<std::vector<char>> packed(static_cast<size_t>(blocks));
    std::atomic<qint64> next{0};
    std::mutex failure;
    qint64 failedBlock = blocks;
    const QString outOfMemory = EOutputFile::writeError(fileName, EDeckFile::reason(ENOMEM));
    auto fail = [&](qint64 b, const QString &blockError) {
        const std::lock_guard<std::mutex> lock(failure);
        if (b < failedBlock) {
            failedBlock = b;
            *error = blockError;
        }
    };
    auto work = [&] {
        qint64 b = -1;
        // Runs on helper threads too, where an exception would end the process:
        // memory that runs short fails the block with the system's reason.
        try {
            std::vector<char> raw(static_cast<size_t>(blockTuples * array.tupleBytes()));
            QString blockError;
            for (b = next++; b < blocks; b = next++) {
                if (cancelled.load(std::memory_order_relaxed))
                    return;
                const qint64 count = std::min(blockTuples, array.tuples - b * blockTuples);
                const uLong rawSize = uLong(count * array.tupleBytes());
                std::vector<char> &block = packed[size_t(b)];
                uLongf packedSize = compressBound(rawSize);
                bool made = array.fill(b * blockTuples, count, raw.data(), &blockError);
                if (made) {
                    block.resize(packedSize);
                    const int result = compressBlock(raw.data(), rawSize, block.data(), &packedSize, cancelled);
                    if (result == Z_BUF_ERROR && cancelled.load(std::memory_order_relaxed))
                        return;
                    made = result == Z_OK;
                    if (!made)
                        blockError =
                            result == Z_MEM_ERROR ? outOfMemory : QStringLiteral("zlib could not compress the data");
                }
                if (!made) {
                    fail(b, blockError);
                    return;
                }
                block.resize(packedSize);
            }
        } catch (const std::bad_alloc &) {
            fail(std::max<qint64>(b, 0), outOfMemory);
        }
    };
    constexpr int MaxCompressThreads = 8;
    EThreadFanOut::run(EThreadFanOut::threadsFor(blocks, 1, MaxCompressThreads), [&](int) { work(); });
    if (failedBlock < blocks || cancelled.load(std::memory_order_relaxed))
        return false;

    std::vector<quint64> header{quint64(blocks), quint64(blockTuples * array.tupleBytes()), 0};
    if (blocks > 0)
        header[2] = quint64((array.tuples - (blocks - 1) * blockTuples) * array.tupleBytes());
    size_t total = 0;
    for (const std::vector<char> &block : packed) {
        header.push_back(block.size());
        total += block.size();
    }
    const char *headerBytes = reinterpret_cast<const char *>(header.data());
    out->reserve(header.size() * 8 + total);
    out->assign(headerBytes, headerBytes + header.size() * 8);
    for (std::vector<char> &block : packed) {
        out->insert(out->end(), block.begin(), block.end());
        std::vector<char>().swap(block);
    }
    return true;
}

} // namespace

EVtuWriter::EVtuWriter(const QString &fileName, Compression compression, const std::atomic<bool> *cancelled)
    : m_outputName(fileName), m_compression(compression), m_cancelFlag(cancelled)
{
}

bool EVtuWriter::write(const EVtkGrid &grid)
{
    const qint64 nodeCount = grid.pointCount();
    const qint64 cellCount = grid.cellCount();
    // Where each block's cells and point references start among all of them.
    std::vector<qint64> firstCell{0};
    std::vector<qint64> firstReference{0};
    for (const EVtkGrid::CellBlock &block : grid.blocks) {
        firstCell.push_back(firstCell.back() + block.cellCount());
        firstReference.push_back(firstReference.back() + block.cellCount() * block.cellNodes);
    }
    // 32-bit offsets where they fit; the grid's point indices are 32-bit.
    const bool wideOffsets = firstReference.back() > std::numeric_limits<qint32>::max();

    const EDataArray nodeIds{
        "Int32", 4, 1, "node_id", nodeCount, [&](qint64 first, qint64 count, char *out, QString *) {
            std::memcpy(out, grid.nodeIds.data() + first, size_t(count) * sizeof(qint32));
            return true;
        }};
    const EDataArray points{"Float64", 8, 3, nullptr, nodeCount, [&](qint64 first, qint64 count, char *out, QString *) {
                                std::memcpy(out, grid.coordinates.data() + 3 * first,
                                            size_t(3 * count) * sizeof(double));
                                return true;
                            }};
    // One Int32 a cell (element_id, marc_type), block after block.
    auto cellColumn = [&](const char *name, EMesh::Array<qint32> EVtkGrid::CellBlock::*column) {
        return EDataArray{
            "Int32", 4, 1, name, cellCount, [&, column](qint64 first, qint64 count, char *out, QString *) {
                acrossBlocks(firstCell, first, count, [&](size_t b, qint64 from, qint64 n, qint64 at) {
                    std::memcpy(out + 4 * at, (grid.blocks[b].*column).data() + from, size_t(n) * 4);
                });
                return true;
            }};
    };
    const EDataArray elementIds = cellColumn("element_id", &EVtkGrid::CellBlock::elementIds);
    const EDataArray marcTypes = cellColumn("marc_type", &EVtkGrid::CellBlock::marcTypes);
    // Each set as UInt8, 1 for its members, made a block at a time from its indices.
    std::vector<QByteArray> setNames;
    setNames.reserve(grid.sets.size());
    std::vector<EDataArray> pointSets;
    std::vector<EDataArray> cellSets;
    for (const EVtkGrid::Set &set : grid.sets) {
        setNames.push_back(xmlText("set:" + set.name));
        const EIndexSet *members = &set.members;
        (set.ofPoints ? pointSets : cellSets)
            .push_back(EDataArray{"UInt8", 1, 1, setNames.back().constData(), set.ofPoints ? nodeCount : cellCount,
                                  [members](qint64 first, qint64 count, char *out, QString *) {
                                      members->fill(first, count, reinterpret_cast<quint8 *>(out));
                                      return true;
                                  }});
    }
    const EDataArray connectivity{
        "Int32", 4, 1, "connectivity", firstReference.back(), [&](qint64 first, qint64 count, char *out, QString *) {
            acrossBlocks(firstReference, first, count, [&](size_t b, qint64 from, qint64 n, qint64 at) {
                std::memcpy(out + 4 * at, grid.blocks[b].nodes.data() + from, size_t(n) * 4);
            });
            return true;
        }};
    const EDataArray offsets{wideOffsets ? "Int64" : "Int32",
                             wideOffsets ? 8 : 4,
                             1,
                             "offsets",
                             cellCount,
                             [&](qint64 first, qint64 count, char *out, QString *) {
                                 acrossBlocks(firstCell, first, count, [&](size_t b, qint64 from, qint64 n, qint64 at) {
                                     const qint64 nodes = grid.blocks[b].cellNodes;
                                     for (qint64 i = 0; i < n; ++i) {
                                         const qint64 end = firstReference[b] + (from + i + 1) * nodes;
                                         if (wideOffsets)
                                             store(out, at + i, end);
                                         else
                                             store(out, at + i, qint32(end));
                                     }
                                 });
                                 return true;
                             }};
    const EDataArray types{"UInt8", 1, 1, "types", cellCount, [&](qint64 first, qint64 count, char *out, QString *) {
                               acrossBlocks(firstCell, first, count, [&](size_t b, qint64, qint64 n, qint64 at) {
                                   std::memset(out + at, grid.blocks[b].vtkType, size_t(n));
                               });
                               return true;
                           }};

    // An attribute of no values says nothing: left out, as in the legacy file.
    std::vector<const EDataArray *> arrays;
    const EDataArray *lastPointArray = &nodeIds;
    const EDataArray *lastCellArray = grid.marcTypes ? &marcTypes : &elementIds;
    if (nodeCount > 0) {
        arrays.push_back(&nodeIds);
        for (const EDataArray &set : pointSets)
            arrays.push_back(lastPointArray = &set);
    }
    if (cellCount > 0) {
        arrays.push_back(&elementIds);
        if (grid.marcTypes)
            arrays.push_back(&marcTypes);
        for (const EDataArray &set : cellSets)
            arrays.push_back(lastCellArray = &set);
    }
    arrays.insert(arrays.end(), {&points, &connectivity, &offsets, &types});

    std::vector<char> block(static_cast<size_t>(BlockBytes));
    // Calls `take` with each block of an array in turn; false on cancel or failure.
    auto produce = [&](const EDataArray &array, const std::function<bool(const char *, qint64)> &take) {
        for (qint64 first = 0; first < array.tuples; first += array.tuplesPerBlock()) {
            if (m_cancelFlag->load(std::memory_order_relaxed))
                return false;
            const qint64 count = std::min(array.tuplesPerBlock(), array.tuples - first);
            if (!array.fill(first, count, block.data(), &m_error) || !take(block.data(), count * array.tupleBytes()))
                return false;
        }
        return true;
    };

    // Compressed, an array's size is known only once it is compressed, and the
    // header gives every array's offset: compress them all first.
    std::vector<std::vector<char>> compressed(arrays.size());
    if (m_compression == Zlib) {
        for (size_t a = 0; a < arrays.size(); ++a) {
            if (!compressArray(*arrays[a], &compressed[a], &m_error, *m_cancelFlag, m_outputName))
                return false;
        }
    }

    QByteArray xml = "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"";
    xml += Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "LittleEndian" : "BigEndian";
    xml += "\" header_type=\"UInt64\"";
    if (m_compression == Zlib)
        xml += " compressor=\"vtkZLibDataCompressor\"";
    xml += ">\n  <UnstructuredGrid>\n    <Piece NumberOfPoints=\"" + QByteArray::number(nodeCount)
           + "\" NumberOfCells=\"" + QByteArray::number(cellCount) + "\">\n";
    // The elements that group the arrays, from the first array of each to its last.
    const struct {
        const EDataArray *first;
        const EDataArray *last;
        const char *element;
    } groups[] = {{&nodeIds, lastPointArray, "PointData"},
                  {&elementIds, lastCellArray, "CellData"},
                  {&points, &points, "Points"},
                  {&connectivity, &types, "Cells"}};
    // The appended data holds the arrays in the reverse of their order here.
    // meshio's reader of raw appended data renames each array's offset as it
    // goes and looks the next one up by its old offset, taking the first tag
    // that has it: in this order no renamed tag comes before the one it wants.
    std::vector<qint64> appendedOffsets(arrays.size(), 0);
    for (size_t a = arrays.size() - 1; a > 0; --a)
        appendedOffsets[a - 1] =
            appendedOffsets[a] + (m_compression == Zlib ? qint64(compressed[a].size()) : 8 + arrays[a]->bytes());
    for (size_t a = 0; a < arrays.size(); ++a) {
        const EDataArray *array = arrays[a];
        for (const auto &group : groups) {
            if (group.first == array)
                xml += "      <" + QByteArray(group.element) + ">\n";
        }
        xml += dataArrayTag(*array, appendedOffsets[a]);
        for (const auto &group : groups) {
            if (group.last == array)
                xml += "      </" + QByteArray(group.element) + ">\n";
        }
    }
    xml += "    </Piece>\n  </UnstructuredGrid>\n  <AppendedData encoding=\"raw\">\n   _";

    // A failure or a cancel leaves the target as it was (EOutputFile).
    EOutputFile file(m_outputName);
    file.countInto(m_progress);
    if (!file.open()) {
        m_error = file.errorString();
        return false;
    }
    auto put = [&file](const char *data, qint64 size) { return file.write(data, size); };
    bool written = put(xml.constData(), xml.size());
    for (size_t a = arrays.size(); a-- > 0 && written;) {
        if (m_compression == Zlib) {
            written = put(compressed[a].data(), qint64(compressed[a].size()));
            std::vector<char>().swap(compressed[a]);
            continue;
        }
        const quint64 size = quint64(arrays[a]->bytes());
        written = put(reinterpret_cast<const char *>(&size), 8);
        if (written && !produce(*arrays[a], put)) {
            if (!m_error.isEmpty() || m_cancelFlag->load(std::memory_order_relaxed))
                return false;
            written = false;
        }
    }
    static const char closing[] = "\n  </AppendedData>\n</VTKFile>\n";
    if (!written || !put(closing, qint64(sizeof closing - 1)) || !file.commit()) {
        m_error = file.errorString();
        return false;
    }
    m_writtenBytes = file.bytesWritten();
    return true;
}
