/*
 * Builds the points, cells and named arrays of a vtkUnstructuredGrid out of an EVtkGrid. An array
 * VTK can use as it stands is moved into a process-wide table keyed by its data address, and VTK
 * hands that address back when it frees the array. Whatever has to be joined from several blocks,
 * widened or computed is written into newly allocated memory, by slices on several threads where
 * it is large. The grid is consumed on the way, so its counts are read before anything is moved
 * out.
 */
#include "EVtkGridArrays.h"

#include <ehugepages.h>
#include <ethreadfanout.h>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

// An array of `tuples` tuples, its memory in huge pages that VTK releases with
// free(): a few hundred page faults for the hundreds of MB of a large mesh.
template <typename Array>
Array *newArray(const char *name, int components, qint64 tuples)
{
    using Value = typename Array::ValueType;
    const size_t values = size_t(tuples) * size_t(components);
    // At least one value is allocated even for zero tuples, so a null pointer can only mean that
    // memory ran out. This comes before Array::New(), so the throw leaves no VTK object behind.
    void *memory = EHugePages::allocateFreeable(std::max<size_t>(values, 1) * sizeof(Value));
    if (!memory)
        throw std::bad_alloc();
    Array *array = Array::New();
    if (name)
        array->SetName(name);
    array->SetNumberOfComponents(components);
    // SetArray counts values, not tuples: 10 points of 3 components give 30. The 0 hands the
    // memory over to VTK, to be released with free().
    array->SetArray(static_cast<Value *>(memory), vtkIdType(values), 0, Array::VTK_DATA_ARRAY_FREE);
    return array;
}

// The grid's arrays that VTK's take over without a copy, kept alive here until
// VTK frees them. Never destroyed: VTK may free an array as the process ends.
class Adopted
{
public:
    // The address is taken after the move into the shared owner, so it is the one VTK will hand
    // back to release(). As shared_ptr<void>, arrays of different value types share one table and
    // each is still destroyed as its own type.
    template <typename T>
    static T *hold(EMesh::Array<T> &&values)
    {
        auto owner = std::make_shared<EMesh::Array<T>>(std::move(values));
        T *data = owner->data();
        const std::lock_guard<std::mutex> lock(mutex());
        held()[data] = std::move(owner);
        return data;
    }
    static void release(void *data)
    {
        // Declared before the lock, hence destroyed after it: the array's memory is given back
        // with the mutex already released, and other threads don't wait for it.
        std::shared_ptr<void> owner;
        const std::lock_guard<std::mutex> lock(mutex());
        const auto found = held().find(data);
        if (found == held().end())
            return;
        owner = std::move(found->second);
        held().erase(found);
    }

private:
    static std::mutex &mutex()
    {
        static auto *const lock = new std::mutex;
        return *lock;
    }
    static std::unordered_map<void *, std::shared_ptr<void>> &held()
    {
        static auto *const arrays = new std::unordered_map<void *, std::shared_ptr<void>>;
        return *arrays;
    }
};

// An array that takes the grid's values over, hundreds of MB that need no copy.
template <typename Array>
Array *takenArray(const char *name, int components, EMesh::Array<typename Array::ValueType> &&values)
{
    // An empty array may have no data address to serve as a key, so it gets an allocation of its
    // own.
    if (values.empty())
        return newArray<Array>(name, components, 0);
    // Read before hold() moves the values away.
    const vtkIdType size = vtkIdType(values.size());
    Array *array = Array::New();
    if (name)
        array->SetName(name);
    array->SetNumberOfComponents(components);
    array->SetArray(Adopted::hold(std::move(values)), size, 0, Array::VTK_DATA_ARRAY_USER_DEFINED);
    // Has to follow SetArray, which sets a free function of its own.
    array->SetArrayFreeFunction(&Adopted::release);
    return array;
}

// Copies `count` values on a few threads: hundreds of MB.
template <typename From, typename To>
void copyValues(const From *from, qint64 count, To *to)
{
    EThreadFanOut::forSlices(count, qint64(1) << 18, EThreadFanOut::MemoryBoundThreads,
                             [&](qint64 begin, qint64 end) { std::copy(from + begin, from + end, to + begin); });
}

// One Int32 a cell, block after block; the block's own where it is the only one.
vtkTypeInt32Array *cellColumn(EVtkGrid &grid, const char *name, EMesh::Array<qint32> EVtkGrid::CellBlock::*column)
{
    if (grid.blocks.size() == 1)
        return takenArray<vtkTypeInt32Array>(name, 1, std::move(grid.blocks.front().*column));
    vtkTypeInt32Array *array = newArray<vtkTypeInt32Array>(name, 1, grid.cellCount());
    qint32 *out = array->GetPointer(0);
    for (const EVtkGrid::CellBlock &block : grid.blocks) {
        copyValues((block.*column).data(), block.cellCount(), out);
        out += block.cellCount();
    }
    return array;
}

// The cells' offsets and connectivity, of the width that holds them; the
// connectivity is the block's own where it is the only one and of that width.
template <typename Array>
vtkCellArray *cellArray(EVtkGrid &grid, qint64 references)
{
    using Value = typename Array::ValueType;
    Array *offsets = newArray<Array>(nullptr, 1, grid.cellCount() + 1);
    Array *connectivity = nullptr;
    // The block's node numbers are 32 bits wide, so 64-bit connectivity is always a converted
    // copy.
    if constexpr (sizeof(Value) == sizeof(qint32)) {
        if (grid.blocks.size() == 1)
            connectivity = takenArray<Array>(nullptr, 1, std::move(grid.blocks.front().nodes));
    }
    const bool taken = connectivity != nullptr;
    if (!taken)
        connectivity = newArray<Array>(nullptr, 1, references);
    // Each cell's offset is where its nodes start in the connectivity, and one more entry closes
    // the last cell. Two 4-node cells followed by one 8-node cell give 0, 4, 8 and a closing 16;
    // firstReference is 8 when the second block starts.
    Value *offset = offsets->GetPointer(0);
    Value *point = connectivity->GetPointer(0);
    qint64 firstReference = 0;
    for (const EVtkGrid::CellBlock &block : grid.blocks) {
        const qint64 nodes = block.cellNodes;
        // The slices read offset and firstReference by reference, so both may advance only once
        // forSlices has finished them all.
        EThreadFanOut::forSlices(block.cellCount(), qint64(1) << 18, EThreadFanOut::MemoryBoundThreads,
                                 [&](qint64 begin, qint64 end) {
                                     for (qint64 cell = begin; cell < end; ++cell)
                                         offset[cell] = Value(firstReference + cell * nodes);
                                 });
        if (!taken) {
            copyValues(block.nodes.data(), qint64(block.nodes.size()), point);
            point += block.nodes.size();
        }
        offset += block.cellCount();
        firstReference += block.cellCount() * nodes;
    }
    *offset = Value(firstReference);
    vtkCellArray *cells = vtkCellArray::New();
    cells->SetData(offsets, connectivity);
    // The cell array holds its own references, so these drop only the ones from New().
    offsets->Delete();
    connectivity->Delete();
    return cells;
}

} // namespace

void EVtkGridArrays::fill(vtkUnstructuredGrid *output, EVtkGrid &grid)
{
    const qint64 pointCount = grid.pointCount();
    const qint64 cellCount = grid.cellCount();
    vtkNew<vtkPoints> points;
    vtkDoubleArray *coordinates = takenArray<vtkDoubleArray>(nullptr, 3, std::move(grid.coordinates));
    points->SetData(coordinates);
    coordinates->Delete();
    output->SetPoints(points);
    if (pointCount > 0) {
        vtkTypeInt32Array *nodeIds = takenArray<vtkTypeInt32Array>("node_id", 1, std::move(grid.nodeIds));
        output->GetPointData()->AddArray(nodeIds);
        nodeIds->Delete();
    }

    // The total is also the last offset, so it decides the index width: 300 million 4-node cells
    // make 1.2 billion references and fit 32 bits, while as 8-node cells they make 2.4 billion,
    // above 2147483647, and need 64.
    qint64 references = 0;
    for (const EVtkGrid::CellBlock &block : grid.blocks)
        references += block.cellCount() * block.cellNodes;
    vtkUnsignedCharArray *types = newArray<vtkUnsignedCharArray>(nullptr, 1, cellCount);
    unsigned char *type = types->GetPointer(0);
    // fill_n returns the end of what it wrote, which is where the next block's types begin.
    for (const EVtkGrid::CellBlock &block : grid.blocks)
        type = std::fill_n(type, block.cellCount(), static_cast<unsigned char>(block.vtkType));
    vtkCellArray *cells = references <= std::numeric_limits<qint32>::max()
                              ? cellArray<vtkTypeInt32Array>(grid, references)
                              : cellArray<vtkTypeInt64Array>(grid, references);
    output->SetCells(types, cells);
    types->Delete();
    cells->Delete();
    if (cellCount > 0) {
        // Taken after the cells are built, since with a single block this moves the block's ids
        // out.
        vtkTypeInt32Array *elementIds = cellColumn(grid, "element_id", &EVtkGrid::CellBlock::elementIds);
        output->GetCellData()->AddArray(elementIds);
        elementIds->Delete();
        if (grid.marcTypes) {
            vtkTypeInt32Array *marcTypes = cellColumn(grid, "marc_type", &EVtkGrid::CellBlock::marcTypes);
            output->GetCellData()->AddArray(marcTypes);
            marcTypes->Delete();
        }
    }
    // Each set as UInt8, 1 for its members.
    for (const EVtkGrid::Set &set : grid.sets) {
        // Uses the counts saved at the start, as the grid's own arrays may be gone by now.
        const qint64 size = set.ofPoints ? pointCount : cellCount;
        // The prefix keeps a set named like "node_id" apart from the array of that name. The
        // joined string lives until newArray returns, and SetName has copied it by then.
        vtkUnsignedCharArray *array = newArray<vtkUnsignedCharArray>(("set:" + set.name).constData(), 1, size);
        quint8 *out = array->GetPointer(0);
        EThreadFanOut::forSlices(size, qint64(1) << 18, EThreadFanOut::MemoryBoundThreads,
                                 [&](qint64 begin, qint64 end) { set.members.fill(begin, end - begin, out + begin); });
        (set.ofPoints ? static_cast<vtkDataSetAttributes *>(output->GetPointData()) : output->GetCellData())
            ->AddArray(array);
        array->Delete();
    }
}
