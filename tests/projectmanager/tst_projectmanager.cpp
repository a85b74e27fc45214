/*
 * Pins down the node and brick records of a project and the stores that keep them. The record
 * tests check bit layout and default values as a reader of the raw bytes would meet them, and how
 * a tetrahedron's corners spread over a brick's eight slots. The store tests check that append
 * copies a record and returns 1, or refuses it and returns 0, and that capacity, observers and
 * runs hold at chunk boundaries. Both stores go through the same templated cases by way of two
 * small adapters, which number the records so that they can be recognised when read back.
 */
#include <ebrick8element.h>
#include <ebrick8elementstore.h>
#include <eproject.h>

#include <gtest/gtest.h>

#include <QList>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// The 32-bit word that follows the virtual-table pointer, and the one at a byte
// offset from it: what a host reading the record's bytes sees.
template <typename Record>
quint32 wordAt(const Record &record, size_t offsetAfterPointer)
{
    quint32 word = 0;
    // Copying the bytes avoids reading the record through a pointer of another type. Offset 0 is
    // the word right after the virtual-table pointer, offset 4 the next one; the pointer is taken
    // to be the record's first member.
    std::memcpy(&word, reinterpret_cast<const char *>(&record) + sizeof(void *) + offsetAfterPointer, sizeof word);
    return word;
}

EProjectNode makeNode(quint32 id, double x)
{
    EProjectNode node;
    // The id has 31 bits; the mask drops the top one, which belongs to the flag in the shared
    // word.
    node.id = id & 0x7FFFFFFFu;
    node.x = x;
    // For any x but 0 the three coordinates differ, so a mix-up between them would show: x = 0.5
    // gives 0.5, -0.5 and 1.
    node.y = -x;
    node.z = 2 * x;
    return node;
}

} // namespace

TEST(ProjectRecords, NewNodeHasAllIdBitsAndFlagSet)
{
    const EProjectNode node;
    // All ones: the 31 id bits make 0x7FFFFFFF, and the flag is the top bit.
    EXPECT_EQ(wordAt(node, 0), 0xFFFFFFFFu);
    EXPECT_EQ(node.id, 0x7FFFFFFFu);
    EXPECT_EQ(node.flag, 1u);
    EXPECT_EQ(wordAt(node, 4), 0u) << "both 16-bit fields are 0";
}

TEST(ProjectRecords, IdAndFlagShareOneWord)
{
    EProjectNode node;
    node.id = 17;
    // 17 is 0x11, and the flag, still 1, adds 0x80000000: setting the id must leave the flag
    // alone.
    EXPECT_EQ(wordAt(node, 0), 0x80000011u);
    node.flag = 0;
    EXPECT_EQ(wordAt(node, 0), 17u);
}

TEST(ProjectRecords, NewBrickHasTheCreationValues)
{
    const EBrick8Element brick;
    EXPECT_EQ(wordAt(brick, 0), 0xFFFFFFFFu);
    EXPECT_EQ(brick.group, 0u);
    EXPECT_EQ(brick.material, 0u);
    EXPECT_EQ(brick.property, 0u);
    EXPECT_EQ(brick.weight, 1.0);
    EXPECT_EQ(brick.edgeCount, 8u);
    EXPECT_EQ(brick.lineStyle, 12u);
    EXPECT_EQ(brick.faceStyle, 12u);
    EXPECT_EQ(brick.faceCount, 5u);
    EXPECT_EQ(brick.reserved, 0u);
    // The attribute word packs 8 bits, 10 bits, 8 bits and 5 bits from bit 0 up.
    quint32 attributes = 0;
    // Bit-fields have no address of their own, so the word is reached from the member before it,
    // the 8-byte weight.
    std::memcpy(&attributes, reinterpret_cast<const char *>(&brick.weight) + sizeof(double), sizeof attributes);
    // The four values together make 0x14300C08. The fields take 8 + 10 + 8 + 5 = 31 bits; the mask
    // leaves bit 31 out of the comparison.
    EXPECT_EQ(attributes & 0x7FFFFFFFu, 8u | (12u << 8) | (12u << 18) | (5u << 26));
    EXPECT_EQ(brick.kind(), 6);
}

TEST(ProjectRecords, BrickNodeSlotsOutsideZeroToSevenAreIgnored)
{
    EBrick8Element brick;
    for (int slot = 0; slot < 8; ++slot)
        brick.setNode(slot, 100 + slot);
    // One slot below and one above the range: neither write may reach a neighbouring slot, and
    // reading outside the range gives 0.
    brick.setNode(-1, 5);
    brick.setNode(8, 5);
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(brick.node(slot), 100 + slot);
    EXPECT_EQ(brick.node(8), 0);
}

namespace {

// Records every setNode call, to show which slots a tetrahedron's corner fills and in what order.
class RecordingBrick : public EBrick8Element
{
public:
    void setNode(int slot, int nodeId) override
    {
        // Recorded before it is passed on, so a call with a slot outside the range would be seen
        // too. The base class still stores the node, so the brick can be read back as usual.
        calls.push_back({slot, nodeId});
        EBrick8Element::setNode(slot, nodeId);
    }
    std::vector<std::pair<int, int>> calls;
};

} // namespace

TEST(ProjectRecords, TetrahedronCornersFillSlotsZeroOneTwoThreeAndFourToSeven)
{
    RecordingBrick brick;
    // Corners 0 and 1 fill one slot each, corner 2 fills slots 2 and 3, and corner 3 fills 4 to 7.
    // Node 4 is therefore set twice and node 12 four times, eight calls in all.
    const int corners[4] = {3, 9, 4, 12};
    for (int corner = 0; corner < EBrick8Element::TetraCornerCount; ++corner)
        brick.setTetraCorner(corner, corners[corner]);
    // Corners outside 0 to 3 must not reach setNode at all: the expected list has no call with 77.
    brick.setTetraCorner(-1, 77);
    brick.setTetraCorner(4, 77);
    const std::vector<std::pair<int, int>> expected{{0, 3}, {1, 9}, {2, 4}, {3, 4}, {4, 12}, {5, 12}, {6, 12}, {7, 12}};
    EXPECT_EQ(brick.calls, expected);
    for (int corner = 0; corner < 4; ++corner)
        EXPECT_EQ(brick.tetraCorner(corner), corners[corner]) << corner;
    EXPECT_EQ(brick.tetraCorner(4), 0);
    // Read back from the corner's first slot.
    brick.setNode(3, 50);
    // Slot 3 is only the second slot of corner 2, so that corner still reads 4; slot 4 is the
    // first of corner 3, which now reads 60.
    brick.setNode(4, 60);
    EXPECT_EQ(brick.tetraCorner(2), 4);
    EXPECT_EQ(brick.tetraCorner(3), 60);
}

TEST(NodeStore, KeepsCopiesInOrderAcrossChunks)
{
    using Chunks = EChunkedArray<EProjectNode>;
    // The first record of each chunk, through the first chunks into the second full one.
    std::vector<qint64> chunkStarts{0};
    // A running sum: each start is the one before plus the size of the chunk that begins there.
    for (qint64 chunk = 0; chunk <= Chunks::StartChunks + 1; ++chunk)
        chunkStarts.push_back(chunkStarts.back() + Chunks::chunkSize(chunk));
    // Three records in the last chunk, so that the look at start + 1 below stays inside the store
    // for every start.
    const qint64 total = chunkStarts.back() + 3;

    EProjectNodeStore store;
    EProjectNode node;
    for (qint64 i = 0; i < total; ++i) {
        // The same object is filled again for each append, so a store that kept its address would
        // show one node everywhere.
        node = makeNode(quint32(i), double(i) * 0.5);
        ASSERT_GT(store.append(&node), 0);
    }
    node.x = -1.0; // the store must not hold the pointer
    ASSERT_EQ(store.count(), total);
    for (size_t chunk = 0; chunk < chunkStarts.size(); ++chunk) {
        const qint64 start = chunkStarts[chunk];
        // chunkCount() gives the chunks needed for a number of records: those up to a chunk's
        // start need only the chunks before it, and one record more needs that chunk too.
        EXPECT_EQ(Chunks::chunkCount(start), qint64(chunk));
        EXPECT_EQ(Chunks::chunkCount(start + 1), qint64(chunk) + 1);
        // The last record of the chunk before and the first two of this one. For the first chunk,
        // start - 1 is -1 and is skipped.
        for (qint64 i : {start - 1, start, start + 1}) {
            if (i < 0)
                continue;
            SCOPED_TRACE(i);
            EXPECT_EQ(store.at(i).id, quint32(i));
            EXPECT_EQ(store.at(i).x, double(i) * 0.5);
            EXPECT_EQ(store.at(i).y, -double(i) * 0.5);
            EXPECT_EQ(store.at(i).flag, 1u);
        }
    }
    EXPECT_EQ(store.at(total - 1).id, quint32(total - 1));
}

TEST(NodeStore, RefusesPastItsCapacityAndReportsEachStoredNode)
{
    EProjectNodeStore store;
    store.setCapacity(2);
    QList<qint64> seen;
    store.setAppendObserver([&seen](qint64 index) { seen.append(index); });
    const EProjectNode node = makeNode(1, 1.0);
    EXPECT_EQ(store.append(&node), 1);
    EXPECT_EQ(store.append(&node), 1);
    EXPECT_EQ(store.append(&node), 0);
    EXPECT_EQ(store.append(nullptr), 0);
    EXPECT_EQ(store.count(), 2);
    // The observer gets the index of each stored record; the refused appends are not reported.
    EXPECT_EQ(seen, (QList<qint64>{0, 1}));
}

TEST(ElementManager, HasOnlyTheBrickStoreOfKindSix)
{
    EProject project;
    EProjectElementManager &elements = project.elementManager;
    ASSERT_NE(elements.manager(6), nullptr);
    EXPECT_EQ(elements.manager(6)->kind(), 6);
    // Kinds next to 6, and numbers that are negative or large, must all give null.
    for (int kind : {-1, 0, 5, 7, 15, 16, 1000})
        EXPECT_EQ(elements.manager(kind), nullptr) << kind;
    elements.setStore(6, nullptr);
    EXPECT_EQ(elements.manager(6), nullptr);
}

TEST(BrickStore, KeepsCopiesAndHonoursItsCapacity)
{
    EBrick8ElementStore store;
    store.setCapacity(1);
    EBrick8Element brick;
    brick.id = 17;
    brick.typeCode = 80600;
    brick.setNode(7, 12);
    ASSERT_EQ(store.append(&brick), 1);
    // Changes the caller's brick after it was stored: slot 7 of the stored copy must still read
    // 12.
    brick.setNode(7, 99);
    EXPECT_EQ(store.append(&brick), 0);
    ASSERT_EQ(store.count(), 1);
    EXPECT_EQ(store.at(0).id, 17u);
    EXPECT_EQ(store.at(0).typeCode, 80600);
    EXPECT_EQ(store.at(0).node(7), 12);
}

// The store's quick path takes EBrick8Element itself; a brick of a derived
// type is stored too (through the slow path) and an element of another kind,
// or none, is refused.
TEST(BrickStore, TakesBricksOfDerivedTypesAndRefusesOtherKinds)
{
    struct OtherKind : EProjectElement {
        int kind() const override { return 3; }
        int nodeCount() const override { return 0; }
        int node(int) const override { return 0; }
        void setNode(int, int) override {}
    };
    EBrick8ElementStore store;
    const OtherKind other;
    EXPECT_EQ(store.append(&other), 0);
    EXPECT_EQ(store.append(nullptr), 0);
    // Its kind is still the brick's, inherited from the base class, which is what sets it apart
    // from the element refused above.
    RecordingBrick derived;
    derived.id = 5;
    derived.setTetraCorner(3, 44);
    ASSERT_EQ(store.append(&derived), 1);
    ASSERT_EQ(store.count(), 1);
    EXPECT_EQ(store.at(0).id, 5u);
    EXPECT_EQ(store.at(0).tetraCorner(3), 44);
}

namespace {

// A node store and a brick store behind one face: append a record numbered i, read it back.
struct NodeStoreFace {
    // The record's number goes into the id and the coordinates, and holds() compares the id and x.
    // A whole number of this size is exact in a double, so == is right here.
    EProjectNodeStore store;
    using Chunks = EChunkedArray<EProjectNode>;
    int append(qint64 i)
    {
        const EProjectNode node = makeNode(quint32(i), double(i));
        return store.append(&node);
    }
    bool holds(qint64 index, qint64 i) const
    {
        return store.at(index).id == quint32(i) && store.at(index).x == double(i);
    }
};

struct BrickStoreFace {
    // The number goes into the id and into slot 7, the last one, so a copy cut short before the
    // nodes would be noticed.
    EBrick8ElementStore store;
    using Chunks = EChunkedArray<EBrick8Element>;
    int append(qint64 i)
    {
        EBrick8Element brick;
        brick.id = quint32(i) & 0x7FFFFFFFu;
        brick.setNode(7, int(i));
        return store.append(&brick);
    }
    bool holds(qint64 index, qint64 i) const
    {
        return store.at(index).id == quint32(i) && store.at(index).node(7) == int(i);
    }
};

// Steps on a store: append records up to a number (each numbered by the
// appends made so far), set a capacity, or watch from here on or no longer.
struct Step {
    enum Kind { AppendTo, Capacity, Watch, Unwatch } kind;
    // For AppendTo this is a total, not an amount to add: after AppendTo 10, AppendTo 12 tries two
    // more. Watch and Unwatch do not use it.
    qint64 value = 0;
};

template <typename Face>
void runSteps(const std::vector<Step> &steps, qint64 expectedCount, const QList<qint64> &expectedSeen)
{
    Face face;
    QList<qint64> seen;
    // Counts refused appends too, so a record's number and its index in the store drift apart once
    // one is refused.
    qint64 tried = 0;
    std::vector<qint64> stored;
    for (const Step &step : steps) {
        switch (step.kind) {
        case Step::AppendTo:
            for (; tried < step.value; ++tried) {
                const qint64 before = face.store.count();
                const int result = face.append(tried);
                // The result is also the growth of the store: 1 for a stored record, 0 for a
                // refused one.
                ASSERT_EQ(face.store.count(), before + result) << tried;
                if (result > 0)
                    stored.push_back(tried);
            }
            break;
        case Step::Capacity: face.store.setCapacity(step.value); break;
        case Step::Watch: face.store.setAppendObserver([&seen](qint64 index) { seen.append(index); }); break;
        case Step::Unwatch: face.store.setAppendObserver(nullptr); break;
        }
    }
    // Checked before the loop below, which reads the store and the list of stored numbers up to
    // this count.
    ASSERT_EQ(face.store.count(), expectedCount);
    ASSERT_EQ(qint64(stored.size()), expectedCount);
    for (qint64 index = 0; index < expectedCount; ++index)
        ASSERT_TRUE(face.holds(index, stored[size_t(index)])) << index;
    EXPECT_EQ(seen, expectedSeen);
}

// Half open: range(0, 4) is 0, 1, 2, 3, and equal bounds give an empty list.
QList<qint64> range(qint64 first, qint64 end)
{
    QList<qint64> values;
    for (qint64 i = first; i < end; ++i)
        values.append(i);
    return values;
}

template <typename Face>
void capacityAndObserverCases()
{
    using Chunks = typename Face::Chunks;
    const qint64 first = Chunks::FirstChunkSize;
    // The number of records in the chunks before the first full one, and so the index of that
    // chunk's first record.
    const qint64 start = Chunks::StartRecords;
    const qint64 midFull = start + Chunks::FullChunkSize / 2;
    using S = Step;
    struct Case {
        const char *what;
        std::vector<Step> steps;
        qint64 count;
        QList<qint64> seen;
    };
    // In the lowered case, records 0 to 9 are stored, 10 and 11 are refused, and -1 lifts the
    // limit so that 12 to 19 follow: 18 in all, with number 12 at index 10. In the raised case, 0
    // to 2 are stored, 3 and 4 refused, then 5 to 8 stored: 7. Lowering the capacity removes
    // nothing already stored.
    const std::vector<Case> cases{
        {"capacity at the first chunk's end", {{S::Capacity, first}, {S::AppendTo, first + 5}}, first, {}},
        {"capacity inside a full chunk", {{S::Capacity, midFull}, {S::AppendTo, midFull + 5}}, midFull, {}},
        {"capacity 0", {{S::Capacity, 0}, {S::AppendTo, 3}}, 0, {}},
        {"capacity lowered below the count, then lifted",
         {{S::AppendTo, 10}, {S::Capacity, 5}, {S::AppendTo, 12}, {S::Capacity, -1}, {S::AppendTo, 20}},
         18,
         {}},
        {"capacity raised inside a chunk",
         {{S::Capacity, 3}, {S::AppendTo, 5}, {S::Capacity, 7}, {S::AppendTo, 20}},
         7,
         {}},
        {"an observer from the start of a full chunk to inside it",
         {{S::AppendTo, start}, {S::Watch}, {S::AppendTo, start + 3}, {S::Unwatch}, {S::AppendTo, start + 9}},
         start + 9,
         range(start, start + 3)},
        {"an observer with a capacity: only stored records are seen",
         {{S::Watch}, {S::Capacity, 4}, {S::AppendTo, 6}, {S::Unwatch}, {S::Capacity, 6}, {S::AppendTo, 9}},
         6,
         range(0, 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        runSteps<Face>(c.steps, c.count, c.seen);
    }
}

// The chunk observer is told of each record that begins a chunk after the
// first, with an append observer or without; the runs cover the records in
// order, each run one after another in memory.
template <typename Face>
void chunkObserverAndRuns()
{
    using Chunks = typename Face::Chunks;
    // Enough for four chunks, the last holding three records.
    const qint64 total = Chunks::StartRecords + Chunks::FullChunkSize + 3;
    for (const bool eachAlone : {false, true}) {
        SCOPED_TRACE(eachAlone ? "with an append observer" : "alone");
        Face face;
        QList<qint64> counts;
        // Notes the count at the moment of the call. The record that begins the chunk is already
        // counted then, hence the + 1 in the expected values.
        face.store.setChunkObserver([&] { counts.append(face.store.count()); });
        if (eachAlone)
            face.store.setAppendObserver([](qint64) {});
        for (qint64 i = 0; i < total; ++i)
            ASSERT_EQ(face.append(i), 1);
        EXPECT_EQ(counts, (QList<qint64>{Chunks::FirstChunkSize + 1, Chunks::StartRecords + 1,
                                         Chunks::StartRecords + Chunks::FullChunkSize + 1}));
        // The second start is the last record of the first chunk, so the first run has just one
        // record: a run may begin inside a chunk.
        for (const qint64 begin : {qint64(0), Chunks::FirstChunkSize - 1}) {
            QList<qint64> runs;
            qint64 next = begin;
            face.store.forEachRun(begin, total, [&](const auto *records, qint64 count) {
                runs.append(count);
                for (qint64 k = 0; k < count; ++k)
                    ASSERT_EQ(&records[k], &face.store.at(next + k));
                next += count;
            });
            EXPECT_EQ(next, total);
            // One run for each chunk: the first shortened by `begin`, the last holding the three
            // records left over.
            EXPECT_EQ(runs, (QList<qint64>{Chunks::FirstChunkSize - begin, Chunks::SecondChunkSize,
                                           Chunks::FullChunkSize, 3}));
        }
    }
}

} // namespace

TEST(NodeStore, ChunkObserverAndRunsFollowTheChunks)
{
    chunkObserverAndRuns<NodeStoreFace>();
}

TEST(BrickStore, ChunkObserverAndRunsFollowTheChunks)
{
    chunkObserverAndRuns<BrickStoreFace>();
}

// The chunk boundaries here are those of EChunkedArray<EProjectNode>; the brick test below takes
// its own from EChunkedArray<EBrick8Element>.
TEST(NodeStore, CapacityAndObserverHoldWhereverTheyAreSet)
{
    capacityAndObserverCases<NodeStoreFace>();
}

TEST(BrickStore, CapacityAndObserverHoldWhereverTheyAreSet)
{
    capacityAndObserverCases<BrickStoreFace>();
}
