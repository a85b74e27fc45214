/*
 * Turns a grid into legacy VTK text in one forward pass: points, cells, cell types, then point and
 * cell data. That format states each section's size before its values, so write() takes its counts
 * from the grid before any output. Values belong to a point or cell by position alone, so each
 * section walks the nodes or the blocks in the same order. Text passes through a buffer into an
 * output file that replaces the target only at commit, so an early return at a cancel simply drops
 * the work.
 */
#include "evtkwriter.h"
#include "eoutputfile.h"
#include "etextbuffer.h"
#include "evtkgrid.h"

#include <ecancelpoll.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The title is one line of at most 255 characters.
QByteArray titleLine(const QString &title)
{
    QByteArray line = title.toUtf8().left(255);
    // A line break left in the title would end its line early, and the reader would take the rest
    // of the title for the ASCII line.
    for (char &c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return line;
}

} // namespace

// The flag is kept by pointer and read without a null test, so it must exist and outlive the last
// write().
EVtkWriter::EVtkWriter(const QString &fileName, const std::atomic<bool> *cancelled)
    : m_outputName(fileName), m_cancelFlag(cancelled)
{
}

// A cancel returns false without touching m_error, so an unchanged error string beside a false
// result means a cancel, not a failed write.
bool EVtkWriter::write(const EVtkGrid &grid, const QString &title)
{
    // Relaxed order is enough, since the flag only asks for a stop and publishes no other data.
    auto isCancelled = [this](qint64 index) {
        return ECancelPoll::looksAt(index) && m_cancelFlag->load(std::memory_order_relaxed);
    };
    const qint64 nodeCount = grid.pointCount();
    const qint64 cellCount = grid.cellCount();
    qint64 referenceCount = 0;
    for (const EVtkGrid::CellBlock &block : grid.blocks)
        referenceCount += block.cellCount() * block.cellNodes;

    // A failure or a cancel leaves the target as it was (EOutputFile).
    EOutputFile file(m_outputName);
    file.countInto(m_progress);
    if (!file.open()) {
        m_error = file.errorString();
        return false;
    }
    // The buffer writes through a reference to `file`, so it must be declared after it and be
    // destroyed first.
    ETextBuffer text([&file](const char *data, qint64 size) { return file.write(data, size); });

    text.append("# vtk DataFile Version 3.0\n");
    const QByteArray titleText = titleLine(title);
    text.append(titleText.constData(), size_t(titleText.size()));
    text.append("\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS ");
    text.appendNumber(nodeCount);
    text.append(" double\n");
    for (qint64 i = 0; i < nodeCount; ++i) {
        if (isCancelled(i))
            return false;
        // Coordinates lie as x, y, z per node: node 2 takes elements 6 to 8.
        const double *point = &grid.coordinates[size_t(3 * i)];
        text.appendNumber(point[0]);
        text.append(' ');
        text.appendNumber(point[1]);
        text.append(' ');
        text.appendNumber(point[2]);
        text.append('\n');
    }

    text.append("CELLS ");
    text.appendNumber(cellCount);
    text.append(' ');
    // The second number counts all integers in the section, and each row begins with its own node
    // count. Two 8-node cells give 2 + 16 = 18.
    text.appendNumber(cellCount + referenceCount);
    text.append('\n');
    // Runs on across blocks, so the poll sees one rising index instead of starting at 0 again in
    // each block.
    qint64 done = 0;
    for (const EVtkGrid::CellBlock &block : grid.blocks) {
        const qint32 *points = block.nodes.data();
        for (qint64 i = 0; i < block.cellCount(); ++i, points += block.cellNodes) {
            if (isCancelled(done++))
                return false;
            text.appendNumber(block.cellNodes);
            for (int n = 0; n < block.cellNodes; ++n) {
                text.append(' ');
                // VTK reads these as point positions counted from 0, so `nodes` must hold indices
                // into the coordinates, not node IDs.
                text.appendNumber(points[n]);
            }
            text.append('\n');
        }
    }
    text.append("CELL_TYPES ");
    text.appendNumber(cellCount);
    text.append('\n');
    done = 0;
    for (const EVtkGrid::CellBlock &block : grid.blocks) {
        for (qint64 i = 0; i < block.cellCount(); ++i) {
            if (isCancelled(done++))
                return false;
            text.appendNumber(block.vtkType);
            text.append('\n');
        }
    }

    // Each set of points or cells as unsigned chars, 1 for its members.
    auto writeSets = [&](bool ofPoints, qint64 count) {
        constexpr qint64 Stride = ECancelPoll::Stride;
        // One stride of flags, or fewer for a small grid, is reused for each set. A count of 2.5
        // strides is filled in passes of 1, 1 and 0.5, with the flag looked at before each.
        std::vector<quint8> flags(size_t(std::min<qint64>(count, Stride)));
        for (const EVtkGrid::Set &set : grid.sets) {
            if (set.ofPoints != ofPoints)
                continue;
            text.append("SCALARS set:");
            // VTK's reader takes %XX in a name for the byte XX: a % itself is written so.
            const QByteArray name = QByteArray(set.name).replace('%', "%25");
            text.append(name.constData(), size_t(name.size()));
            text.append(" unsigned_char 1\nLOOKUP_TABLE default\n");
            for (qint64 first = 0; first < count; first += Stride) {
                if (m_cancelFlag->load(std::memory_order_relaxed))
                    return false;
                const qint64 n = std::min(Stride, count - first);
                set.members.fill(first, n, flags.data());
                for (qint64 i = 0; i < n; ++i) {
                    text.append(flags[size_t(i)] ? '1' : '0');
                    text.append('\n');
                }
            }
        }
        return true;
    };

    // An attribute section of no values says nothing: left out.
    if (nodeCount > 0) {
        text.append("POINT_DATA ");
        text.appendNumber(nodeCount);
        text.append("\nSCALARS node_id int 1\nLOOKUP_TABLE default\n");
        for (qint64 i = 0; i < nodeCount; ++i) {
            if (isCancelled(i))
                return false;
            text.appendNumber(grid.nodeIds[size_t(i)]);
            text.append('\n');
        }
        if (!writeSets(true, nodeCount))
            return false;
    }
    if (cellCount > 0) {
        text.append("CELL_DATA ");
        text.appendNumber(cellCount);
        text.append('\n');
        const struct {
            const char *header;
            EMesh::Array<qint32> EVtkGrid::CellBlock::*column;
        } columns[] = {{"SCALARS element_id int 1\nLOOKUP_TABLE default\n", &EVtkGrid::CellBlock::elementIds},
                       {"SCALARS marc_type int 1\nLOOKUP_TABLE default\n", &EVtkGrid::CellBlock::marcTypes}};
        for (const auto &column : columns) {
            // Only this column is optional: element_id is written for any grid that has cells.
            if (column.column == &EVtkGrid::CellBlock::marcTypes && !grid.marcTypes)
                continue;
            text.append(column.header);
            done = 0;
            for (const EVtkGrid::CellBlock &block : grid.blocks) {
                for (const qint32 value : block.*column.column) {
                    if (isCancelled(done++))
                        return false;
                    text.appendNumber(value);
                    text.append('\n');
                }
            }
        }
        if (!writeSets(false, cellCount))
            return false;
    }

    // The appends above are not checked one by one, so a failed write is reported here. The flush
    // must come first, or the commit would publish a file without its buffered tail; if it fails,
    // commit() is not called.
    if (!text.flush() || !file.commit()) {
        m_error = file.errorString();
        return false;
    }
    m_writtenBytes = file.bytesWritten();
    return true;
}
