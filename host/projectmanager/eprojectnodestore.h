#ifndef EPROJECTNODESTORE_H
#define EPROJECTNODESTORE_H

#include "echunkedarray.h"
#include "eprojectnode.h"

#include <functional>

// The project's nodes, in the order they were appended. Keeps copies, never the
// pointers it is handed.
class PROJECTMANAGER_EXPORT EProjectNodeStore
{
public:
    // Called after each stored node with its index in the store.
    using AppendObserver = std::function<void(qint64 index)>;
    // Called on the appending thread after a node is stored that begins a new
    // chunk of the store's memory (one in many thousands).
    using ChunkObserver = std::function<void()>;

    EProjectNodeStore();
    virtual ~EProjectNodeStore();
    EProjectNodeStore(const EProjectNodeStore &) = delete;
    EProjectNodeStore &operator=(const EProjectNodeStore &) = delete;

    // Stores a copy of the node: 1 when stored, 0 when the store is full or no
    // memory can be had. One compare while the current chunk has room, no
    // capacity is near and no observer is set; all else is appendSlow.
    virtual int append(const EProjectNode *node) { return node && m_nodes.tryAppend(*node) ? 1 : appendSlow(node); }

    qint64 count() const { return m_nodes.size(); }
    const EProjectNode &at(qint64 index) const { return m_nodes.at(index); }

    // At most this many nodes are stored; a negative value means no limit.
    void setCapacity(qint64 capacity);
    void setAppendObserver(AppendObserver observer);
    // Null: none. The quick append path stays as it is: chunks begin on the slow one.
    void setChunkObserver(ChunkObserver observer) { m_chunkStarted = std::move(observer); }
    // Calls run(nodes, count) for the nodes [begin, end) in runs that lie one
    // after another in memory, in order; another thread may read them so, once
    // handed them after they were stored (EChunkedArray::forEachRun).
    template <typename Run>
    void forEachRun(qint64 begin, qint64 end, const Run &run) const
    {
        m_nodes.forEachRun(begin, end, run);
    }
    // The store may take about bytes of records: for a large store, memory is
    // then made ready from now on rather than from its first full chunk.
    void expectBytes(qint64 bytes) { m_nodes.expect(bytes); }
    // The store is not expected to grow soon: the memory made ready ahead and
    // not used is released, and the threads that made it wait, idle.
    void settle() { m_nodes.settle(); }

private:
    int appendSlow(const EProjectNode *node);

    EChunkedArray<EProjectNode> m_nodes;
    qint64 m_capacity;
    AppendObserver m_appended;
    ChunkObserver m_chunkStarted;
};

#endif // EPROJECTNODESTORE_H
