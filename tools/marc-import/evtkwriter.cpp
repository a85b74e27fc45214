#include "evtkwriter.h"
#include "etextbuffer.h"

#include <ebrick8element.h>
#include <eproject.h>

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qint64 CancelStride = qint64(1) << 16;
constexpr int VtkTetra = 10;
// The brick slots that hold a tetrahedron's four corners; slots 3 and 5 to 7 repeat them.
constexpr int CornerSlots[] = {0, 1, 2, 4};

// Node IDs to point indices, for millions of nodes: a table indexed by ID when
// the IDs are dense enough (decks mostly number their nodes from 1 with few
// gaps), else a sorted array, a third of the memory of a hash map. A repeated ID
// names its first node.
class ENodeIndex
{
public:
    explicit ENodeIndex(const EProjectNodeStore &nodes)
    {
        quint32 maxId = 0;
        for (qint64 i = 0; i < nodes.count(); ++i)
            maxId = std::max(maxId, quint32(nodes.at(i).id));
        if (qint64(maxId) < 4 * nodes.count() + 65536) {
            table.assign(size_t(maxId) + 1, -1);
            for (qint64 i = 0; i < nodes.count(); ++i) {
                qint64 &point = table[nodes.at(i).id];
                if (point < 0)
                    point = i;
            }
            return;
        }
        sorted.reserve(size_t(nodes.count()));
        for (qint64 i = 0; i < nodes.count(); ++i)
            sorted.push_back(Entry{quint32(nodes.at(i).id), i});
        std::sort(sorted.begin(), sorted.end(), [](const Entry &a, const Entry &b) {
            return a.id != b.id ? a.id < b.id : a.index < b.index;
        });
    }

    // The point index of the node with this ID, or -1.
    qint64 find(int nodeId) const
    {
        if (nodeId < 0)
            return -1;
        const quint32 id = quint32(nodeId);
        if (!table.empty())
            return id < table.size() ? table[id] : -1;
        auto it = std::lower_bound(sorted.begin(), sorted.end(), id,
                                   [](const Entry &entry, quint32 key) { return entry.id < key; });
        return it != sorted.end() && it->id == id ? it->index : -1;
    }

private:
    struct Entry {
        quint32 id;
        qint64 index;
    };
    std::vector<qint64> table;
    std::vector<Entry> sorted;
};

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

    // A file is written beside the target and renamed over it on commit: a failure
    // leaves no partial file. "-" is stdout, which has nothing to take back.
    const bool toStdout = outputName == QLatin1String("-");
    QSaveFile saveFile(outputName);
    QFile standardOutput;
    QFileDevice &file = toStdout ? static_cast<QFileDevice &>(standardOutput) : saveFile;
    const bool opened = toStdout ? standardOutput.open(stdout, QIODevice::WriteOnly)
                                 : saveFile.open(QIODevice::WriteOnly);
    if (!opened) {
        error = QStringLiteral("cannot write %1: %2").arg(outputName, file.errorString());
        return false;
    }
    ETextBuffer text([&file](const char *data, qint64 size) { return file.write(data, size) == size; });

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
        for (int slot : CornerSlots) {
            const qint64 point = index.find(brick.node(slot));
            if (point < 0) {
                error = QStringLiteral("element %1 names node %2, which is not in the project")
                            .arg(quint32(brick.id))
                            .arg(brick.node(slot));
                return false;
            }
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

    if (!text.flush() || !(toStdout ? standardOutput.flush() : saveFile.commit())) {
        error = QStringLiteral("cannot write %1: %2").arg(outputName, file.errorString());
        return false;
    }
    return true;
}
