#ifndef ECANCELPOLL_H
#define ECANCELPOLL_H

#include "escanwatch.h"

#include <QString>
#include <QtGlobal>

#include <atomic>

// How a long pass of the tools (a walk over a deck, a writer's records) looks
// at its cancel flag: once every Stride steps, a relaxed load that costs nothing
// beside a record's work, and soon enough that a Ctrl-C ends the pass within a
// few milliseconds. The flag given, or the one of the calling thread's scan
// watch (which ends the scanner's reads too).
class ECancelPoll
{
public:
    static constexpr qint64 Stride = qint64(1) << 14;

    // What a pass of the tools that a cancel ended says: the importer's words, as
    // they stand untranslated (the import's own message is the importer's).
    static QString cancelledText() { return QStringLiteral("Cancelled by user!"); }

    // `cancelFlag` may be null: then only the scan watch's flag counts.
    explicit ECancelPoll(const std::atomic<bool> *cancelFlag = nullptr)
        : m_cancelFlag(cancelFlag), m_watch(EScanWatch::current())
    {
    }

    // One step of the pass: true once the flag is found set, at a step that is
    // a multiple of Stride.
    bool step() { return look() && cancelled(); }
    // One step of the pass: true at every Stride-th, where the caller looks at
    // cancelled() and may report progress.
    bool look() { return ++m_steps % Stride == 0; }
    // The flag now, at any step.
    bool cancelled() const
    {
        return (m_cancelFlag && m_cancelFlag->load(std::memory_order_relaxed)) || (m_watch && m_watch->cancelled());
    }
    // Whether the pass at `index` (0-based, steps counted by the caller) looks now.
    static bool looksAt(qint64 index) { return index % Stride == 0; }
    // For loops that count their own items (on several threads too): whether
    // the flag is found set at this item.
    bool operator()(qint64 item) const { return looksAt(item) && cancelled(); }

private:
    const std::atomic<bool> *m_cancelFlag;
    const EScanWatch *m_watch;
    qint64 m_steps = 0;
};

#endif // ECANCELPOLL_H
