#include "eimportaccount.h"
#include "eaccountfollower.h"
#include "enodeidbits.h"

#include <ebrick8elementstore.h>
#include <eproject.h>
#include <ethreadfanout.h>
#include <eaccountlines.h>

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

namespace {

// Calls work(begin, end) over [0, count) in slices, on threads of their own
// for millions of records (memory bound: a few cores read the stores faster);
// where no thread can be started, the rest runs here.
template <typename Work>
void forSlices(qint64 count, const Work &work)
{
    EThreadFanOut::forSlices(count, qint64(1) << 17, EThreadFanOut::MemoryBoundThreads, work);
}

// The node IDs of a project: one bit per ID where the IDs are dense enough
// (ENodeIdBits), else the IDs sorted.
class NodeIds
{
public:
    explicit NodeIds(const EProjectNodeStore &nodes)
    {
        quint32 maxId = 0;
        for (qint64 i = 0; i < nodes.count(); ++i)
            maxId = std::max(maxId, quint32(nodes.at(i).id));
        if (ENodeIndex::isDense(maxId, nodes.count())) {
            if (!m_bits.reserve(maxId))
                throw std::bad_alloc();
            nodes.forEachRun(0, nodes.count(),
                             [this, maxId](const EProjectNode *run, qint64 count) { m_bits.add(run, count, maxId); });
            m_dense = true;
            return;
        }
        m_sorted.reserve(size_t(nodes.count()));
        for (qint64 i = 0; i < nodes.count(); ++i)
            m_sorted.push_back(nodes.at(i).id);
        std::sort(m_sorted.begin(), m_sorted.end());
    }
    // A table that holds every node's ID.
    explicit NodeIds(ENodeIdBits &&bits) : m_bits(std::move(bits)), m_dense(true) {}

    // The table of bits, or null for sorted IDs.
    const ENodeIdBits *bits() const { return m_dense ? &m_bits : nullptr; }

    bool contains(int nodeId) const
    {
        if (m_dense)
            return m_bits.contains(nodeId);
        return nodeId >= 0 && std::binary_search(m_sorted.begin(), m_sorted.end(), quint32(nodeId));
    }
    // Whether an ID occurs more than once.
    bool repeated() const
    {
        return m_dense ? m_bits.repeated() : std::adjacent_find(m_sorted.begin(), m_sorted.end()) != m_sorted.end();
    }

private:
    ENodeIdBits m_bits;
    bool m_dense = false;
    std::vector<quint32> m_sorted;
};

// The elements of [begin, end) of a store that name missing nodes, and the order
// of their IDs: the first finding of each slice, so that the account names the
// first in store order whatever the slices' order.
struct SliceFinding {
    qint64 count = 0;
    qint64 firstIndex = -1;
    int node = 0;
    qint64 begin = 0;
    EIdOrder order;

    void note(qint64 index, const EProjectElement &element, const NodeIds &ids)
    {
        if (count++ > 0)
            return;
        firstIndex = index;
        for (int slot = 0; slot < element.nodeCount(); ++slot) {
            if (!ids.contains(element.node(slot))) {
                node = element.node(slot);
                return;
            }
        }
    }
};

bool isWhole(const EProjectElement &element, const NodeIds &ids)
{
    for (int slot = 0; slot < element.nodeCount(); ++slot) {
        if (!ids.contains(element.node(slot)))
            return false;
    }
    return true;
}

// The store's [begin, end) looked through in slices, in store order.
std::vector<SliceFinding> checkElements(const EProjectElementStore &store, const NodeIds &ids, qint64 begin, qint64 end)
{
    const auto *bricks = dynamic_cast<const EBrick8ElementStore *>(&store);
    std::vector<SliceFinding> findings(EThreadFanOut::MemoryBoundThreads);
    std::atomic<int> nextSlice{0};
    forSlices(end - begin, [&](qint64 sliceBegin, qint64 sliceEnd) {
        SliceFinding finding;
        finding.begin = begin + sliceBegin;
        if (bricks && ids.bits()) {
            qint64 first = finding.begin;
            bricks->forEachRun(first, begin + sliceEnd, [&](const EBrick8Element *run, qint64 count) {
                ids.bits()->checkBricks(
                    run, count, first, [&finding](const EBrick8Element &brick) { finding.order.add(qint64(brick.id)); },
                    [&](qint64 index) { finding.note(index, bricks->EBrick8ElementStore::at(index), ids); });
                first += count;
            });
        } else {
            for (qint64 i = finding.begin; i < begin + sliceEnd; ++i) {
                const EProjectElement &element = store.at(i);
                finding.order.add(qint64(element.id));
                if (!isWhole(element, ids))
                    finding.note(i, element, ids);
            }
        }
        findings[size_t(nextSlice.fetch_add(1))] = finding;
    });
    findings.resize(size_t(nextSlice.load()));
    std::sort(findings.begin(), findings.end(),
              [](const SliceFinding &a, const SliceFinding &b) { return a.begin < b.begin; });
    return findings;
}

} // namespace

// The flag is kept as a pointer and read during later calls, so it must live as long as they run.
// Null means that nothing can cancel.
EImportAccount::EImportAccount(const std::atomic<bool> *cancelFlag) : m_cancelFlag(cancelFlag)
{
}

EImportAccount::~EImportAccount() = default;

bool EImportAccount::followingPays(qint64 deckBytes)
{
    // A thread of its own is worth it for a deck of many chunks of records, on
    // two cores too: a chunk is looked through while it is still in the cache,
    // and the look after the import would have to wait for the stores' memory.
    return deckBytes >= qint64(64) << 20 && EThreadFanOut::cores() >= 2;
}

void EImportAccount::follow(EProject &project)
{
    m_follower = std::make_unique<EAccountFollower>(project);
}

void EImportAccount::checkProject(const EProject &project)
{
    const std::unique_ptr<EAccountFollower> follower = std::move(m_follower);
    const bool followed = follower && follower->finish();
    const EProjectNodeStore &nodes = project.nodeStore;
    std::optional<NodeIds> ids;
    if (followed) {
        // The nodes stored after the last handing; IDs too sparse for the table
        // make the sorted ones (what was found of the bricks holds either way).
        ENodeIdBits &bits = follower->nodeIds();
        bool added = true;
        nodes.forEachRun(follower->nodesHanded(), nodes.count(), [&](const EProjectNode *run, qint64 count) {
            added = added && bits.add(run, count, EAccountFollower::maxNodeId(nodes.count()));
        });
        if (added)
            ids.emplace(std::move(bits));
    }
    if (!ids)
        ids.emplace(nodes);
    if (ids->repeated()) {
        const EAccountLines::Repeats repeats =
            EAccountLines::repeats(nodes.count(), [&nodes](qint64 i) { return qint64(nodes.at(i).id); });
        m_repeatedIds = repeats.ids;
        m_firstRepeatedId = quint32(repeats.first);
    }

    bool elementIdsIncrease = true;
    qint64 lastElementId = -1;
    for (int kind = 0; kind < EProjectElementManager::KindCount; ++kind) {
        const EProjectElementStore *store = project.elementManager.manager(kind);
        if (!store || store->count() == 0)
            continue;
        const EAccountFollower::Bricks *done =
            followed ? follower->bricks(dynamic_cast<const EBrick8ElementStore *>(store)) : nullptr;
        std::vector<SliceFinding> findings;
        if (done) {
            // The bricks handed to the follower: only those it found naming a
            // node not in the table then are looked at again.
            SliceFinding handed;
            handed.order = done->order;
            for (const qint64 index : done->namingMissing) {
                if (!isWhole(store->at(index), *ids))
                    handed.note(index, store->at(index), *ids);
            }
            findings = checkElements(*store, *ids, done->handed, store->count());
            findings.insert(findings.begin(), handed);
        } else {
            findings = checkElements(*store, *ids, 0, store->count());
        }
        // The slices in store order: increasing IDs within and across them repeat none.
        qint64 lastId = lastElementId;
        for (const SliceFinding &finding : findings) {
            if (finding.order.first < 0)
                continue;
            elementIdsIncrease = elementIdsIncrease && finding.order.increasing && finding.order.first > lastId;
            lastId = finding.order.last;
        }
        lastElementId = lastId;
        qint64 firstIndex = -1;
        for (const SliceFinding &finding : findings) {
            m_missingElements += finding.count;
            if (finding.count > 0 && (firstIndex < 0 || finding.firstIndex < firstIndex)) {
                firstIndex = finding.firstIndex;
                m_firstMissingNode = finding.node;
            }
        }
        if (firstIndex >= 0 && m_firstMissingElement == 0)
            m_firstMissingElement = store->at(firstIndex).id;
    }
    if (!elementIdsIncrease)
        countRepeatedElementIds(project);
}

void EImportAccount::countRepeatedElementIds(const EProject &project)
{
    // The IDs of every kind of element, in store order, as one list.
    std::vector<const EProjectElementStore *> stores;
    qint64 count = 0;
    for (int kind = 0; kind < EProjectElementManager::KindCount; ++kind) {
        const EProjectElementStore *store = project.elementManager.manager(kind);
        if (store && store->count() > 0) {
            stores.push_back(store);
            count += store->count();
        }
    }
    if (stores.size() == 1 && dynamic_cast<const EBrick8ElementStore *>(stores.front())) {
        // Millions of tetrahedra: read without virtual calls.
        const auto &bricks = static_cast<const EBrick8ElementStore &>(*stores.front());
        const EAccountLines::Repeats repeats =
            EAccountLines::repeats(count, [&bricks](qint64 i) { return qint64(bricks.EBrick8ElementStore::at(i).id); });
        m_repeatedElementIds = repeats.ids;
        m_firstRepeatedElementId = quint32(repeats.first);
        return;
    }
    const EAccountLines::Repeats repeats = EAccountLines::repeats(count, [&stores](qint64 i) {
        for (const EProjectElementStore *store : stores) {
            if (i < store->count())
                return qint64(store->at(i).id);
            i -= store->count();
        }
        return qint64(-1);
    });
    m_repeatedElementIds = repeats.ids;
    m_firstRepeatedElementId = quint32(repeats.first);
}

QStringList EImportAccount::lines() const
{
    QStringList account;
    if (m_passedOver > 0) {
        QString types;
        for (const auto &[type, count] : m_passedOverByType)
            types += QStringLiteral("%1type %2: %3")
                         .arg(types.isEmpty() ? QString() : QStringLiteral(", "))
                         .arg(type)
                         .arg(count);
        account << QStringLiteral("Passed over %1 of %2%3: the plugin imports type 134 only")
                       .arg(m_passedOver)
                       .arg(EAccountLines::counted(m_elementRecords, "element record", "element records"))
                       .arg(types.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(types));
    }
    account += m_countNotes;
    if (m_missingElements == 1)
        account << QStringLiteral("1 element names a node that is not in the project: element %1 names node %2")
                       .arg(m_firstMissingElement)
                       .arg(m_firstMissingNode);
    else if (m_missingElements > 1)
        account << QStringLiteral(
                       "%1 elements name nodes that are not in the project; the first: element %2 names node %3")
                       .arg(m_missingElements)
                       .arg(m_firstMissingElement)
                       .arg(m_firstMissingNode);
    for (const QString &line :
         {EAccountLines::repeatedIds("node", EAccountLines::Repeats{m_repeatedIds, m_firstRepeatedId}),
          EAccountLines::repeatedIds("element", EAccountLines::Repeats{m_repeatedElementIds, m_firstRepeatedElementId}),
          EAccountLines::longRecords(m_longRecords, m_firstLongRecord)}) {
        if (!line.isEmpty())
            account << line;
    }
    return account;
}
