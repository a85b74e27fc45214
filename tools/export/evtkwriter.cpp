#include "evtkwriter.h"
#include "enodeindex.h"
#include "eoutputfile.h"
#include "etextbuffer.h"

#include <ebrick8element.h>
#include <eproject.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 CancelStride = qint64(1) << 16;
constexpr int VtkTetra = 10;

// The title is one line of at most 255 characters.
QByteArray titleLine(const QString &title)
{
    QByteArray line = title.toUtf8().left(255);
    for (char &c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return line;
}

} // namespace

EVtkWriter::EVtkWriter(const QString &fileName, const std::atomic<bool> *cancelled)
    : outputName(fileName), cancelFlag(cancelled)
{
}

bool EVtkWriter::write(const EProject &project, const QString &title)
{
    auto isCancelled = [this](qint64 index) {
        return index % CancelStride == 0 && cancelFlag->load(std::memory_order_relaxed);
    };
    const EProjectNodeStore &nodes = project.nodeStore;
    const EProjectElementStore *bricks = project.elementManager.manager(EBrick8Element::Kind);
    const qint64 nodeCount = nodes.count();
    const qint64 brickCount = bricks ? bricks->count() : 0;

    // A failure or a cancel leaves the target as it was (EOutputFile).
    EOutputFile file(outputName);
    if (!file.open()) {
        error = file.errorString();
        return false;
    }
    ETextBuffer text([&file](const char *data, qint64 size) { return file.write(data, size); });

    const ENodeIndex index(nodes);

    text.append("# vtk DataFile Version 3.0\n");
    const QByteArray titleText = titleLine(title);
    text.append(titleText.constData(), size_t(titleText.size()));
    text.append("\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS ");
    text.appendNumber(nodeCount);
    text.append(" double\n");
    for (qint64 i = 0; i < nodeCount; ++i) {
        if (isCancelled(i))
            return false;
        const EProjectNode &node = nodes.at(i);
        text.appendNumber(node.x);
        text.append(' ');
        text.appendNumber(node.y);
        text.append(' ');
        text.appendNumber(node.z);
        text.append('\n');
    }

    text.append("CELLS ");
    text.appendNumber(brickCount);
    text.append(' ');
    text.appendNumber(brickCount * 5);
    text.append('\n');
    for (qint64 i = 0; i < brickCount; ++i) {
        if (isCancelled(i))
            return false;
        const EProjectElement &brick = bricks->at(i);
        text.append('4');
        qint64 points[4];
        if (!index.corners(brick, points, &error))
            return false;
        for (qint64 point : points) {
            text.append(' ');
            text.appendNumber(point);
        }
        text.append('\n');
    }
    text.append("CELL_TYPES ");
    text.appendNumber(brickCount);
    text.append('\n');
    for (qint64 i = 0; i < brickCount; ++i) {
        if (isCancelled(i))
            return false;
        text.appendNumber(VtkTetra);
        text.append('\n');
    }

    // An attribute section of no values says nothing: left out.
    if (nodeCount > 0) {
        text.append("POINT_DATA ");
        text.appendNumber(nodeCount);
        text.append("\nSCALARS node_id int 1\nLOOKUP_TABLE default\n");
        for (qint64 i = 0; i < nodeCount; ++i) {
            if (isCancelled(i))
                return false;
            text.appendNumber(quint32(nodes.at(i).id));
            text.append('\n');
        }
    }
    if (brickCount > 0) {
        text.append("CELL_DATA ");
        text.appendNumber(brickCount);
        text.append("\nSCALARS element_id int 1\nLOOKUP_TABLE default\n");
        for (qint64 i = 0; i < brickCount; ++i) {
            if (isCancelled(i))
                return false;
            text.appendNumber(quint32(bricks->at(i).id));
            text.append('\n');
        }
    }

    if (!text.flush() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    writtenBytes = file.bytesWritten();
    return true;
}
