#ifndef EPROJECTELEMENTSTORE_H
#define EPROJECTELEMENTSTORE_H

#include "eprojectelement.h"

#include <functional>

// The project's elements of one kind, in the order they were appended. Keeps
// copies, never the pointers it is handed.
class PROJECTMANAGER_EXPORT EProjectElementStore
{
public:
    // Called after each stored element with its index in the store.
    using AppendObserver = std::function<void(qint64 index)>;
    // Called on the appending thread after an element is stored that begins a
    // new chunk of the store's memory, by a store that keeps its elements in
    // chunks (one in many thousands).
    using ChunkObserver = std::function<void()>;

    EProjectElementStore();
    virtual ~EProjectElementStore();
    EProjectElementStore(const EProjectElementStore &) = delete;
    EProjectElementStore &operator=(const EProjectElementStore &) = delete;

    virtual int kind() const = 0;
    // Stores a copy of the element: 1 when stored; 0 when it is not of this
    // store's kind, the store is full or no memory can be had.
    virtual int append(const EProjectElement *element) = 0;
    virtual qint64 count() const = 0;
    virtual const EProjectElement &at(qint64 index) const = 0;

    // At most this many elements are stored; a negative value means no limit.
    void setCapacity(qint64 capacity);
    void setAppendObserver(AppendObserver observer);
    // Null: none.
    void setChunkObserver(ChunkObserver observer) { m_chunkStarted = std::move(observer); }
    // The store may take about bytes of records: a store that can make its
    // memory ready ahead then starts now.
    virtual void expectBytes(qint64 bytes);
    // The store is not expected to grow soon: what it made ready ahead and did
    // not use is released.
    virtual void settle();

protected:
    qint64 capacity() const { return m_capacity; }
    bool isObserved() const { return bool(m_appended); }
    void notifyAppended(qint64 index) const
    {
        if (m_appended)
            m_appended(index);
    }
    void notifyChunkStarted() const
    {
        if (m_chunkStarted)
            m_chunkStarted();
    }
    // Called when the capacity or the observer changes, for a store whose quick
    // append path holds them.
    virtual void appendRulesChanged();

private:
    qint64 m_capacity;
    AppendObserver m_appended;
    ChunkObserver m_chunkStarted;
};

#endif // EPROJECTELEMENTSTORE_H
