#ifndef ESCANWATCH_H
#define ESCANWATCH_H

#include "sharedtools_global.h"

#include <QtGlobal>

#include <atomic>

// What a host watches of the scans that one of its threads opens: the bytes
// read from the file so far, for a progress line, and a cancel flag that ends
// every read promptly once it is set. An importer opens its scanner in the
// host's thread and knows nothing of the watch: ESkain::open takes the calling
// thread's current watch, and the scanner's read layer (the caller's reads and
// the read-ahead workers' alike) counts into it and looks at the flag before
// each read of the file. After a cancel the file reads as ended, so a line of
// any length ends at once, and the importer sees its own cancel flag at the
// next record.
class SHAREDTOOLS_EXPORT EScanWatch
{
public:
    // `cancelFlag` may be null: the watch then only counts.
    explicit EScanWatch(const std::atomic<bool> *cancelFlag = nullptr);
    EScanWatch(const EScanWatch &) = delete;
    EScanWatch &operator=(const EScanWatch &) = delete;

    qint64 bytesRead() const { return m_bytesRead.load(std::memory_order_relaxed); }
    void resetBytesRead() { m_bytesRead.store(0, std::memory_order_relaxed); }
    void addBytesRead(qint64 bytes) { m_bytesRead.fetch_add(bytes, std::memory_order_relaxed); }
    bool cancelled() const { return m_cancelFlag && m_cancelFlag->load(std::memory_order_relaxed); }

    // The watch of the scans that the calling thread opens, or null.
    static EScanWatch *current();

    // Makes a watch the calling thread's current one while it lives (null:
    // none), and restores the one before.
    class Scope
    {
    public:
        explicit Scope(EScanWatch *watch);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        EScanWatch *m_previous;
    };

private:
    std::atomic<qint64> m_bytesRead{0};
    const std::atomic<bool> *m_cancelFlag;
};

#endif // ESCANWATCH_H
