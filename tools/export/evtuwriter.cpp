#include "evtuwriter.h"
#include "enodeindex.h"
#include "eoutputfile.h"

#include <ebrick8element.h>
#include <eproject.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr quint8 VtkTetra = 10;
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
    // NumberOfComponents as declared; the cells' lists declare none. The IDs
    // declare one, as the legacy file's scalars do, so readers give both alike.
    bool declaresComponents;
    qint64 tuples;
    // Fills `count` tuples from `first` on into `out`; false on a failure, which it describes in `error`.
    std::function<bool(qint64 first, qint64 count, char *out, QString *error)> fill;

    qint64 tupleBytes() const { return qint64(valueSize) * components; }
    qint64 tuplesPerBlock() const { return BlockBytes / tupleBytes(); }
    qint64 bytes() const { return tuples * tupleBytes(); }
};

template <typename T>
void store(char *out, qint64 index, T value)
{
    std::memcpy(out + index * qint64(sizeof(T)), &value, sizeof(T));
}

QByteArray dataArrayTag(const EDataArray &array, qint64 offset)
{
    QByteArray tag = "        <DataArray type=\"" + QByteArray(array.vtkType) + '"';
    if (array.name)
        tag += " Name=\"" + QByteArray(array.name) + '"';
    if (array.declaresComponents)
        tag += " NumberOfComponents=\"" + QByteArray::number(array.components) + '"';
    tag += " format=\"appended\" offset=\"" + QByteArray::number(offset) + "\"/>\n";
    return tag;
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
    const QString outOfMemory = EOutputFile::writeError(fileName, QString::fromLocal8Bit(std::strerror(ENOMEM)));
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
                    const int result = compress2(reinterpret_cast<Bytef *>(block.data()), &packedSize,
                                                 reinterpret_cast<const Bytef *>(raw.data()), rawSize, Z_BEST_SPEED);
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
    const qint64 threads = std::min<qint64>({blocks, std::max(1U, std::thread::hardware_concurrency()), 8});
    std::vector<std::thread> helpers;
    for (qint64 t = 1; t < threads; ++t) {
        // A thread that cannot be started leaves its blocks to the others.
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    work();
    for (std::thread &helper : helpers)
        helper.join();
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

EVtuWriter::EVtuWriter(const QString &fileName, Compression fileCompression, const std::atomic<bool> *cancelled)
    : outputName(fileName), compression(fileCompression), cancelFlag(cancelled)
{
}

bool EVtuWriter::write(const EProject &project)
{
    const EProjectNodeStore &nodes = project.nodeStore;
    const EProjectElementStore *bricks = project.elementManager.manager(EBrick8Element::Kind);
    const qint64 nodeCount = nodes.count();
    const qint64 brickCount = bricks ? bricks->count() : 0;
    const ENodeIndex index(nodes);

    // 32-bit point indices and offsets where they fit: half the size of the cells.
    const bool wideIndices = nodeCount > std::numeric_limits<qint32>::max();
    const bool wideOffsets = 4 * brickCount > std::numeric_limits<qint32>::max();

    const EDataArray nodeIds{
        "Int32", 4, 1, "node_id", true, nodeCount, [&](qint64 first, qint64 count, char *out, QString *) {
            for (qint64 i = 0; i < count; ++i)
                store(out, i, qint32(nodes.at(first + i).id));
            return true;
        }};
    const EDataArray elementIds{
        "Int32", 4, 1, "element_id", true, brickCount, [&](qint64 first, qint64 count, char *out, QString *) {
            for (qint64 i = 0; i < count; ++i)
                store(out, i, qint32(bricks->at(first + i).id));
            return true;
        }};
    const EDataArray points{
        "Float64", 8, 3, nullptr, true, nodeCount, [&](qint64 first, qint64 count, char *out, QString *) {
            for (qint64 i = 0; i < count; ++i) {
                const EProjectNode &node = nodes.at(first + i);
                store(out, 3 * i, node.x);
                store(out, 3 * i + 1, node.y);
                store(out, 3 * i + 2, node.z);
            }
            return true;
        }};
    const EDataArray connectivity{wideIndices ? "Int64" : "Int32",
                                  wideIndices ? 8 : 4,
                                  4,
                                  "connectivity",
                                  false,
                                  brickCount,
                                  [&](qint64 first, qint64 count, char *out, QString *fillError) {
                                      for (qint64 i = 0; i < count; ++i) {
                                          qint64 corners[4];
                                          if (!index.corners(bricks->at(first + i), corners, fillError))
                                              return false;
                                          for (int c = 0; c < 4; ++c) {
                                              if (wideIndices)
                                                  store(out, 4 * i + c, corners[c]);
                                              else
                                                  store(out, 4 * i + c, qint32(corners[c]));
                                          }
                                      }
                                      return true;
                                  }};
    const EDataArray offsets{wideOffsets ? "Int64" : "Int32",
                             wideOffsets ? 8 : 4,
                             1,
                             "offsets",
                             false,
                             brickCount,
                             [&](qint64 first, qint64 count, char *out, QString *) {
                                 for (qint64 i = 0; i < count; ++i) {
                                     if (wideOffsets)
                                         store(out, i, 4 * (first + i + 1));
                                     else
                                         store(out, i, qint32(4 * (first + i + 1)));
                                 }
                                 return true;
                             }};
    const EDataArray types{"UInt8", 1, 1, "types", false, brickCount, [](qint64, qint64 count, char *out, QString *) {
                               std::memset(out, VtkTetra, size_t(count));
                               return true;
                           }};

    // An attribute of no values says nothing: left out, as in the legacy file.
    std::vector<const EDataArray *> arrays;
    if (nodeCount > 0)
        arrays.push_back(&nodeIds);
    if (brickCount > 0)
        arrays.push_back(&elementIds);
    arrays.insert(arrays.end(), {&points, &connectivity, &offsets, &types});

    std::vector<char> block(static_cast<size_t>(BlockBytes));
    // Calls `take` with each block of an array in turn; false on cancel or failure.
    auto produce = [&](const EDataArray &array, const std::function<bool(const char *, qint64)> &take) {
        for (qint64 first = 0; first < array.tuples; first += array.tuplesPerBlock()) {
            if (cancelFlag->load(std::memory_order_relaxed))
                return false;
            const qint64 count = std::min(array.tuplesPerBlock(), array.tuples - first);
            if (!array.fill(first, count, block.data(), &error) || !take(block.data(), count * array.tupleBytes()))
                return false;
        }
        return true;
    };

    // Compressed, an array's size is known only once it is compressed, and the
    // header gives every array's offset: compress them all first.
    std::vector<std::vector<char>> compressed(arrays.size());
    if (compression == Zlib) {
        for (size_t a = 0; a < arrays.size(); ++a) {
            if (!compressArray(*arrays[a], &compressed[a], &error, *cancelFlag, outputName))
                return false;
        }
    }

    QByteArray xml = "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"";
    xml += Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "LittleEndian" : "BigEndian";
    xml += "\" header_type=\"UInt64\"";
    if (compression == Zlib)
        xml += " compressor=\"vtkZLibDataCompressor\"";
    xml += ">\n  <UnstructuredGrid>\n    <Piece NumberOfPoints=\"" + QByteArray::number(nodeCount)
           + "\" NumberOfCells=\"" + QByteArray::number(brickCount) + "\">\n";
    // The elements that group the arrays, from the first array of each to its last.
    const struct {
        const EDataArray *first;
        const EDataArray *last;
        const char *element;
    } groups[] = {{&nodeIds, &nodeIds, "PointData"},
                  {&elementIds, &elementIds, "CellData"},
                  {&points, &points, "Points"},
                  {&connectivity, &types, "Cells"}};
    qint64 offset = 0;
    for (size_t a = 0; a < arrays.size(); ++a) {
        const EDataArray *array = arrays[a];
        for (const auto &group : groups) {
            if (group.first == array)
                xml += "      <" + QByteArray(group.element) + ">\n";
        }
        xml += dataArrayTag(*array, offset);
        for (const auto &group : groups) {
            if (group.last == array)
                xml += "      </" + QByteArray(group.element) + ">\n";
        }
        offset += compression == Zlib ? qint64(compressed[a].size()) : 8 + array->bytes();
    }
    xml += "    </Piece>\n  </UnstructuredGrid>\n  <AppendedData encoding=\"raw\">\n   _";

    // A failure or a cancel leaves the target as it was (EOutputFile).
    EOutputFile file(outputName);
    if (!file.open()) {
        error = file.errorString();
        return false;
    }
    auto put = [&file](const char *data, qint64 size) { return file.write(data, size); };
    bool written = put(xml.constData(), xml.size());
    for (size_t a = 0; a < arrays.size() && written; ++a) {
        if (compression == Zlib) {
            written = put(compressed[a].data(), qint64(compressed[a].size()));
            std::vector<char>().swap(compressed[a]);
            continue;
        }
        const quint64 size = quint64(arrays[a]->bytes());
        written = put(reinterpret_cast<const char *>(&size), 8);
        if (written && !produce(*arrays[a], put)) {
            if (!error.isEmpty() || cancelFlag->load(std::memory_order_relaxed))
                return false;
            written = false;
        }
    }
    static const char closing[] = "\n  </AppendedData>\n</VTKFile>\n";
    if (!written || !put(closing, qint64(sizeof closing - 1)) || !file.commit()) {
        error = file.errorString();
        return false;
    }
    writtenBytes = file.bytesWritten();
    return true;
}
