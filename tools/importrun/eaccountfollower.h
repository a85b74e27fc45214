#ifndef EACCOUNTFOLLOWER_H
#define EACCOUNTFOLLOWER_H

#include "enodeidbits.h"

#include <ethreadfanout.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

class EBrick8ElementStore;
class EProject;

// The order of element IDs in store order: strictly increasing IDs (as decks
// mostly number their elements) repeat none, and the account needs no table of
// them.
struct EIdOrder {
    bool increasing = true;
    qint64 first = -1;
    qint64 last = -1;
    void add(qint64 id)
    {
        increasing = increasing && id > last;
        if (first < 0)
            first = id;
        last = id;
    }
};

// The account's look through a project's records while an import fills its
// stores, on a thread of its own, where the cores to spare make the look after
// the import a wait: each time a store begins a new chunk, the records stored
// since the last time are handed to the thread (the chunk just filled is still
// in the cache), which adds the nodes to a table of their IDs and checks the
// bricks' nodes against the table as it stands. Nodes are only ever added: a
// brick found whole stays whole; the few found naming a node not (yet) there
// are kept, for the account to check again after the import, with the records
// stored after the last handing. It gives up, and the account then looks
// through everything after the import, where the IDs are too sparse for a
// table of bits or too many bricks name missing nodes (their nodes come later
// in the deck).
class EAccountFollower
{
public:
    // Follows the project's node store and its stores of bricks, from the
    // records they hold now on, until finish() or its end (on the importing
    // thread: the import ended or failed).
    explicit EAccountFollower(EProject &project);
    ~EAccountFollower();
    EAccountFollower(const EAccountFollower &) = delete;
    EAccountFollower &operator=(const EAccountFollower &) = delete;

    // What was looked through of a store of bricks.
    struct Bricks {
        EBrick8ElementStore *store = nullptr;
        qint64 handed = 0;
        // The bricks below `handed` that named a node not in the table then.
        std::vector<qint64> namingMissing;
        EIdOrder order;
    };

    // Ends the following once the thread has done what it was handed (on the
    // importing thread, after the import); false when it gave up.
    bool finish();
    // After finish(): the table of the nodes below nodesHanded(), and the stores.
    ENodeIdBits &nodeIds() { return m_nodeIds; }
    qint64 nodesHanded() const { return m_nodesHanded; }
    const Bricks *bricks(const EBrick8ElementStore *store) const;
    // The highest node ID that the table takes among this many nodes: sparser
    // IDs would make it larger than the records.
    static quint32 maxNodeId(qint64 nodes);

private:
    struct Run {
        int store; // index in m_bricks, or -1 for nodes
        const void *records;
        qint64 first;
        qint64 count;
    };
    // On the importing thread: the records stored since the last handing.
    void chunkStarted();
    void work();
    // On the thread: false where it gives up.
    bool addNodes(const Run &run);
    bool checkBricks(const Run &run);
    void stop(bool abandon);

    EProject &m_project;
    std::vector<Bricks> m_bricks;
    qint64 m_nodesHanded = 0;
    ENodeIdBits m_nodeIds{true};

    std::mutex m_mutex;
    std::condition_variable m_runQueued;
    // Every run handed, in order; the thread takes them by index (it allocates
    // nothing: a thread's first malloc costs the process an arena).
    std::vector<Run> m_runs;
    size_t m_taken = 0;
    bool m_ending = false;
    std::atomic<bool> m_abandoned{false};
    bool m_gaveUp = false;
    EThreadFanOut::Thread m_thread;
};

#endif // EACCOUNTFOLLOWER_H
