/*
 * Looks through nodes and bricks on a helper thread while the import is still adding them, so that
 * less is left to do afterwards. The stores call chunkStarted() on the importing side, which
 * queues runs of finished records; work() takes them in order, collecting node IDs and noting
 * bricks that name a node not yet known. A mutex guards the queue and the ending and gave-up
 * states, while the records are read outside it. Any failure gives up the whole following, and
 * finish() then returns false.
 */
#include "eaccountfollower.h"

#include <ebrick8elementstore.h>
#include <eproject.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace {

// Bricks found naming a node not in the table kept at most: more say that the
// deck's elements come before their nodes, and the account then looks through
// every brick after the import.
constexpr size_t MaxNamingMissing = 4096;
// Records looked through between two looks at whether the following ends.
constexpr qint64 Piece = 16384;

} // namespace

quint32 EAccountFollower::maxNodeId(qint64 nodes)
{
    // The bound leaves room for gaps in the numbering: 1,000,000 nodes allow IDs up to 4,000,000 +
    // 16,777,216 = 20,777,216. The sum is taken in 64 bits and capped to the largest signed 32-bit
    // value.
    return quint32(std::min<qint64>(4 * nodes + (qint64(1) << 24), 0x7FFFFFFF));
}

EAccountFollower::EAccountFollower(EProject &project) : m_project(project)
{
    for (int kind = 0; kind < EProjectElementManager::KindCount; ++kind) {
        if (auto *store = dynamic_cast<EBrick8ElementStore *>(project.elementManager.manager(kind))) {
            Bricks bricks;
            bricks.store = store;
            bricks.namingMissing.reserve(MaxNamingMissing);
            m_bricks.push_back(std::move(bricks));
        }
    }
    m_runs.reserve(1024);
    try {
        // m_bricks must be complete by now: the thread uses its elements without the lock, and a
        // later push_back could move them.
        m_thread = EThreadFanOut::startThread([this] { work(); });
    } catch (const std::system_error &) {
        // Without a thread no observer is set, so the import runs on as if nothing followed it.
        m_gaveUp = true;
        return;
    } catch (const std::bad_alloc &) {
        m_gaveUp = true;
        return;
    }
    const auto observer = [this] { chunkStarted(); };
    project.nodeStore.setChunkObserver(observer);
    for (Bricks &bricks : m_bricks)
        bricks.store->setChunkObserver(observer);
}

EAccountFollower::~EAccountFollower()
{
    stop(true);
}

bool EAccountFollower::finish()
{
    // Lets the thread empty the queue but adds nothing to it: records after m_nodesHanded and each
    // store's `handed` have not been looked at. m_gaveUp needs no lock once the thread has been
    // joined.
    stop(false);
    return !m_gaveUp;
}

// The thread fills these results without a lock, so read them only after finish(). Null means that
// the store is not followed.
const EAccountFollower::Bricks *EAccountFollower::bricks(const EBrick8ElementStore *store) const
{
    for (const Bricks &bricks : m_bricks) {
        if (bricks.store == store)
            return &bricks;
    }
    return nullptr;
}

void EAccountFollower::stop(bool abandon)
{
    // Atomic because the thread reads it between pieces without holding the mutex.
    if (abandon)
        m_abandoned.store(true, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_runQueued.notify_one();
    m_thread.join();
    // The observers capture `this`, so they must not stay in stores that outlive the follower.
    m_project.nodeStore.setChunkObserver(nullptr);
    for (Bricks &bricks : m_bricks)
        bricks.store->setChunkObserver(nullptr);
}

void EAccountFollower::chunkStarted()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_gaveUp || m_ending)
            return;
        try {
            // Nodes are queued before bricks, so a brick is checked against all nodes counted at
            // this call. With 100 handed and 300 present, runs of 120 and 80 start at 100 and 220,
            // and m_nodesHanded becomes 300.
            const EProjectNodeStore &nodes = m_project.nodeStore;
            qint64 first = m_nodesHanded;
            nodes.forEachRun(m_nodesHanded, nodes.count(), [&](const EProjectNode *records, qint64 count) {
                m_runs.push_back(Run{-1, records, first, count});
                first += count;
            });
            m_nodesHanded = first;
            for (size_t store = 0; store < m_bricks.size(); ++store) {
                Bricks &bricks = m_bricks[store];
                first = bricks.handed;
                bricks.store->forEachRun(bricks.handed, bricks.store->count(),
                                         [&](const EBrick8Element *records, qint64 count) {
                                             m_runs.push_back(Run{int(store), records, first, count});
                                             first += count;
                                         });
                bricks.handed = first;
            }
        } catch (const std::bad_alloc &) {
            // The account then looks through everything after the import.
            m_gaveUp = true;
        }
    }
    // Also reached after memory ran short, to wake the thread so that it sees m_gaveUp and ends.
    m_runQueued.notify_one();
}

void EAccountFollower::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_runQueued.wait(lock, [this] { return m_taken < m_runs.size() || m_ending || m_gaveUp; });
        // Ending alone does not stop the thread while runs remain; giving up does.
        if (m_gaveUp || m_taken == m_runs.size())
            return;
        // Copied under the lock, since chunkStarted() may reallocate m_runs while this run is
        // worked on.
        const Run run = m_runs[m_taken++];
        lock.unlock();
        const bool followed = run.store < 0 ? addNodes(run) : checkBricks(run);
        lock.lock();
        if (!followed) {
            m_gaveUp = true;
            return;
        }
    }
}

bool EAccountFollower::addNodes(const Run &run)
{
    const auto *nodes = static_cast<const EProjectNode *>(run.records);
    // Based on the nodes up to the end of this run, so the bound rises as the import goes on.
    const quint32 maxId = maxNodeId(run.first + run.count);
    for (qint64 done = 0; done < run.count; done += Piece) {
        if (m_abandoned.load(std::memory_order_relaxed)
            || !m_nodeIds.add(nodes + done, std::min(Piece, run.count - done), maxId))
            return false;
    }
    return true;
}

bool EAccountFollower::checkBricks(const Run &run)
{
    Bricks &bricks = m_bricks[size_t(run.store)];
    const auto *records = static_cast<const EBrick8Element *>(run.records);
    bool kept = true;
    for (qint64 done = 0; done < run.count && kept; done += Piece) {
        if (m_abandoned.load(std::memory_order_relaxed))
            return false;
        m_nodeIds.checkBricks(
            records + done, std::min(Piece, run.count - done), run.first + done,
            [&bricks](const EBrick8Element &brick) { bricks.order.add(qint64(brick.id)); },
            [&bricks, &kept](qint64 index) {
                // Within the room reserved: the thread allocates nothing.
                if (bricks.namingMissing.size() < MaxNamingMissing)
                    bricks.namingMissing.push_back(index);
                else
                    kept = false;
            });
    }
    // False once a 4,097th brick had to be noted, which makes work() give up.
    return kept;
}
