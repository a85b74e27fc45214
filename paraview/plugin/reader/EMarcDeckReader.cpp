#include "EMarcDeckReader.h"

#include <decodestring.h>
#include <edeckfile.h>
#include <edialecthint.h>
#include <ehugepages.h>
#include <emeshreader.h>
#include <escanwatch.h>
#include <esetchoice.h>
#include <ethreadfanout.h>
#include <evtkgrid.h>
#include <marcdialect.h>

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkTypeInt32Array.h>
#include <vtkTypeInt64Array.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <memory>
#include <new>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How much of a file's top CanReadFile looks at for a keyword line: the decks'
// keyword lines come after a title and a parameter section of a few dozen lines.
constexpr qint64 TopBytes = qint64(1) << 20;
// How often the reading thread's bytes are reported and ParaView's abort is looked at.
constexpr std::chrono::milliseconds ProgressInterval(50);
// The share of the progress that reading the deck takes; making the grid the rest.
constexpr double ReadShare = 0.9;

// Whether a line of the file (its "\n" gone) is a coordinates or connectivity
// keyword line, in any letter case with blanks around, as the mesh reader takes
// it: a "\r" before the "\n" is the line end's.
bool isMeshKeywordLine(const char *begin, const char *end)
{
    if (end > begin && end[-1] == '\r')
        --end;
    const int size = int(std::min<qint64>(end - begin, MarcDialect::LineBufferSize - 1));
    return MarcDialect::isKeywordLineInAnyCase(begin, size, MarcDialect::Keyword::Nodes)
           || MarcDialect::isKeywordLineInAnyCase(begin, size, MarcDialect::Keyword::Elements);
}

// What identifies a file's contents: a deck that is written to or replaced while
// it is read gives another.
struct FileState {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileState of(const QByteArray &fileName)
    {
        FileState state;
        struct stat status;
        if (::stat(fileName.constData(), &status) != 0)
            return state;
        state.known = true;
        state.device = status.st_dev;
        state.inode = status.st_ino;
        state.size = status.st_size;
        state.modified = status.st_mtim;
        return state;
    }
    bool operator==(const FileState &other) const
    {
        return known == other.known && device == other.device && inode == other.inode && size == other.size
               && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

// One read of a deck into a mesh, run on a thread of its own.
struct MeshRead {
    QString deckName;
    FileState before; // taken before the first progress event
    std::atomic<bool> cancelled{false};
    EMesh mesh;
    bool ok = false;
    QString error;        // the message for the output window, on a failure
    QStringList warnings; // what the mesh leaves out

    void run()
    {
        const QByteArray fileName = decodeString(deckName);
        EMeshReader reader(&cancelled);
        if (!reader.read(deckName, &mesh)) {
            error = reader.message(deckName);
            return;
        }
        warnings = reader.account(mesh);
        // The scanner reads by offset: a deck written to or replaced meanwhile
        // may have given a mix of two files.
        if (!(FileState::of(fileName) == before)) {
            error = QStringLiteral("error: %1 changed while it was read: nothing of it is shown; read it again "
                                   "(File > Reload Files) once it is written")
                        .arg(deckName);
            return;
        }
        ok = true;
    }
};

// An array of `tuples` tuples, its memory in huge pages that VTK releases with
// free(): a few hundred page faults for the hundreds of MB of a large mesh.
template <typename Array>
Array *newArray(const char *name, int components, qint64 tuples)
{
    using Value = typename Array::ValueType;
    const size_t values = size_t(tuples) * size_t(components);
    void *memory = EHugePages::allocateFreeable(std::max<size_t>(values, 1) * sizeof(Value));
    if (!memory)
        throw std::bad_alloc();
    Array *array = Array::New();
    if (name)
        array->SetName(name);
    array->SetNumberOfComponents(components);
    array->SetArray(static_cast<Value *>(memory), vtkIdType(values), 0, Array::VTK_DATA_ARRAY_FREE);
    return array;
}

// The grid's arrays that VTK's take over without a copy, kept alive here until
// VTK frees them. Never destroyed: VTK may free an array as the process ends.
class Adopted
{
public:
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
    if (values.empty())
        return newArray<Array>(name, components, 0);
    const vtkIdType size = vtkIdType(values.size());
    Array *array = Array::New();
    if (name)
        array->SetName(name);
    array->SetNumberOfComponents(components);
    array->SetArray(Adopted::hold(std::move(values)), size, 0, Array::VTK_DATA_ARRAY_USER_DEFINED);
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
    if constexpr (sizeof(Value) == sizeof(qint32)) {
        if (grid.blocks.size() == 1)
            connectivity = takenArray<Array>(nullptr, 1, std::move(grid.blocks.front().nodes));
    }
    const bool taken = connectivity != nullptr;
    if (!taken)
        connectivity = newArray<Array>(nullptr, 1, references);
    Value *offset = offsets->GetPointer(0);
    Value *point = connectivity->GetPointer(0);
    qint64 firstReference = 0;
    for (const EVtkGrid::CellBlock &block : grid.blocks) {
        const qint64 nodes = block.cellNodes;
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
    offsets->Delete();
    connectivity->Delete();
    return cells;
}

// The grid as VTK's, its arrays taken over or copied: points and `node_id`, the
// cells with `element_id` and `marc_type`, and the sets, as the `--mesh` file
// holds them.
void fill(vtkUnstructuredGrid *output, EVtkGrid &grid)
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

    qint64 references = 0;
    for (const EVtkGrid::CellBlock &block : grid.blocks)
        references += block.cellCount() * block.cellNodes;
    vtkUnsignedCharArray *types = newArray<vtkUnsignedCharArray>(nullptr, 1, cellCount);
    unsigned char *type = types->GetPointer(0);
    for (const EVtkGrid::CellBlock &block : grid.blocks)
        type = std::fill_n(type, block.cellCount(), static_cast<unsigned char>(block.vtkType));
    vtkCellArray *cells = references <= std::numeric_limits<qint32>::max()
                              ? cellArray<vtkTypeInt32Array>(grid, references)
                              : cellArray<vtkTypeInt64Array>(grid, references);
    output->SetCells(types, cells);
    types->Delete();
    cells->Delete();
    if (cellCount > 0) {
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
        const qint64 size = set.ofPoints ? pointCount : cellCount;
        vtkUnsignedCharArray *array = newArray<vtkUnsignedCharArray>(("set:" + set.name).constData(), 1, size);
        quint8 *out = array->GetPointer(0);
        EThreadFanOut::forSlices(size, qint64(1) << 18, EThreadFanOut::MemoryBoundThreads,
                                 [&](qint64 begin, qint64 end) { set.members.fill(begin, end - begin, out + begin); });
        (set.ofPoints ? static_cast<vtkDataSetAttributes *>(output->GetPointData()) : output->GetCellData())
            ->AddArray(array);
        array->Delete();
    }
}

} // namespace

// The deck the sets were listed for: its name and state, and the mesh read
// then, until a grid takes it over.
struct EMarcDeckReader::Deck {
    std::string fileName;
    FileState state;
    bool listed = false; // its sets are in the selections
    bool hasMesh = false;
    bool aborted = false; // the read was aborted: the grid stays empty until the next change
    EMesh mesh;
    QStringList warnings;
};

vtkStandardNewMacro(EMarcDeckReader);

EMarcDeckReader::EMarcDeckReader() : m_deck(new Deck)
{
    SetNumberOfInputPorts(0);
}

EMarcDeckReader::~EMarcDeckReader()
{
    delete m_deck;
}

void EMarcDeckReader::PrintSelf(ostream &os, vtkIndent indent)
{
    Superclass::PrintSelf(os, indent);
    os << indent << "FileName: " << m_fileName << "\n";
}

void EMarcDeckReader::SetFileName(const char *fileName)
{
    const std::string name = fileName ? fileName : "";
    if (name == m_fileName)
        return;
    m_fileName = name;
    Modified();
}

vtkMTimeType EMarcDeckReader::GetMTime()
{
    return std::max({Superclass::GetMTime(), m_elementSets->GetMTime(), m_nodeSets->GetMTime()});
}

int EMarcDeckReader::CanReadFile(const char *fileName)
{
    if (!fileName)
        return 0;
    const QString name = fileNameFromBytes(QByteArray(fileName));
    if (EDialectHint::content(name) != EDialectHint::Content::Text)
        return 0;
    int error = 0;
    const int fd = EDeckFile::open(decodeString(name).constData(), &error);
    if (fd < 0)
        return 0;
    QByteArray top(int(TopBytes), Qt::Uninitialized);
    qint64 size = 0;
    while (size < TopBytes) {
        const ssize_t got = ::read(fd, top.data() + size, size_t(TopBytes - size));
        if (got <= 0)
            break;
        size += got;
    }
    ::close(fd);
    // Whole lines only; a file shorter than the window ends with its last line.
    const char *begin = top.constData();
    const char *end = begin + size;
    for (const char *line = begin; line < end;) {
        const char *lineEnd = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
        if (!lineEnd && size == TopBytes)
            break;
        if (!lineEnd)
            lineEnd = end;
        if (isMeshKeywordLine(line, lineEnd))
            return 1;
        line = lineEnd + 1;
    }
    return 0;
}

bool EMarcDeckReader::readDeck()
{
    MeshRead read;
    read.deckName = fileNameFromBytes(QByteArray(m_fileName.c_str()));
    read.before = FileState::of(decodeString(read.deckName));
    m_deck->fileName = m_fileName;
    m_deck->state = read.before;
    m_deck->hasMesh = false;
    m_deck->aborted = false;
    m_deck->mesh = EMesh();
    const qint64 deckBytes = qint64(read.before.size);
    UpdateProgress(0.0);
    if (GetAbortExecute()) {
        m_deck->aborted = true;
        return false;
    }
    EScanWatch watch(&read.cancelled);
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // The scanner counts the bytes it reads into the watch of the thread that
    // opens it; progress events and the abort flag belong to this thread.
    EThreadFanOut::Thread reading = EThreadFanOut::startThread(
        [&] {
            {
                const EScanWatch::Scope watching(&watch);
                read.run();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            finished = true;
            done.notify_one();
        },
        EThreadFanOut::SystemStackBytes);
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done.wait_for(lock, ProgressInterval, [&] { return finished; })) {
            lock.unlock();
            if (deckBytes > 0)
                UpdateProgress(ReadShare * std::min(1.0, double(watch.bytesRead()) / double(deckBytes)));
            if (GetAbortExecute())
                read.cancelled.store(true, std::memory_order_relaxed);
            lock.lock();
        }
    }
    reading.join();

    if (read.cancelled.load(std::memory_order_relaxed) || GetAbortExecute()) {
        m_deck->aborted = true;
        return false;
    }
    if (!read.ok) {
        vtkErrorMacro(<< localBytes(read.error).constData());
        return false;
    }
    UpdateProgress(ReadShare);
    m_deck->mesh = std::move(read.mesh);
    m_deck->warnings = read.warnings;
    m_deck->hasMesh = true;
    return true;
}

int EMarcDeckReader::RequestInformation(vtkInformation *, vtkInformationVector **, vtkInformationVector *)
{
    // A reader made before its file is named lists nothing yet.
    if (m_fileName.empty())
        return 1;
    // The sets are listed once a deck; a change of their choice alone reads nothing here.
    if (m_deck->listed && m_fileName == m_deck->fileName
        && FileState::of(decodeString(fileNameFromBytes(QByteArray(m_fileName.c_str())))) == m_deck->state)
        return 1;
    if (m_fileName != m_deck->fileName) {
        m_elementSets->RemoveAllArrays();
        m_nodeSets->RemoveAllArrays();
    }
    m_deck->listed = false;
    if (!readDeck())
        return m_deck->aborted ? 1 : 0;
    const std::vector<EMesh::Set> &sets = m_deck->mesh.sets;
    const std::vector<bool> chosen = ESetChoice().chosen(sets);
    for (size_t i = 0; i < sets.size(); ++i) {
        vtkDataArraySelection *selection = sets[i].kind == EMesh::Set::Kind::Elements ? m_elementSets.Get()
                                           : sets[i].kind == EMesh::Set::Kind::Nodes  ? m_nodeSets.Get()
                                                                                      : nullptr;
        // A set already listed keeps the choice made.
        if (selection && !selection->ArrayExists(sets[i].name.constData()))
            selection->AddArray(sets[i].name.constData(), chosen[i]);
    }
    m_deck->listed = true;
    return 1;
}

int EMarcDeckReader::RequestData(vtkInformation *, vtkInformationVector **, vtkInformationVector *outputVector)
{
    vtkUnstructuredGrid *output = vtkUnstructuredGrid::GetData(outputVector);
    output->Initialize();
    if (m_fileName.empty()) {
        vtkErrorMacro(<< "error: no deck to read: FileName is not set");
        return 0;
    }
    if (m_deck->aborted) {
        m_deck->aborted = false;
        return 1;
    }
    const QString deckName = fileNameFromBytes(QByteArray(m_fileName.c_str()));
    // The mesh that listed the sets, if no grid took it and the deck is as it was then.
    if (!m_deck->hasMesh || m_deck->fileName != m_fileName
        || !(FileState::of(decodeString(deckName)) == m_deck->state)) {
        if (!readDeck()) {
            const bool aborted = m_deck->aborted;
            m_deck->aborted = false;
            return aborted ? 1 : 0;
        }
    }
    for (const QString &warning : m_deck->warnings)
        vtkWarningMacro(<< localBytes(warning).constData());

    QList<QByteArray> names;
    for (vtkDataArraySelection *selection : {m_elementSets.Get(), m_nodeSets.Get()}) {
        for (int i = 0; i < selection->GetNumberOfArrays(); ++i) {
            if (selection->GetArraySetting(i))
                names << QByteArray(selection->GetArrayName(i));
        }
    }
    std::atomic<bool> cancelled{false};
    EVtkGrid grid;
    try {
        m_deck->hasMesh = false;
        grid = EVtkGrid::fromMesh(std::move(m_deck->mesh), &cancelled,
                                  names.isEmpty() ? ESetChoice::none() : ESetChoice::named(names));
        m_deck->mesh = EMesh();
        grid.addVertexCellsIfNoCells();
        // A name is chosen for its kind only: an element set and a node set may share it.
        grid.sets.erase(
            std::remove_if(
                grid.sets.begin(), grid.sets.end(),
                [&](const EVtkGrid::Set &set) {
                    return !(set.ofPoints ? m_nodeSets : m_elementSets)->ArrayIsEnabled(set.name.constData());
                }),
            grid.sets.end());
        for (const QString &line : {grid.leftOutText(deckName), grid.setsLeftOutText(deckName)}) {
            if (!line.isEmpty())
                vtkWarningMacro(<< localBytes(line).constData());
        }
        fill(output, grid);
    } catch (const std::bad_alloc &) {
        output->Initialize();
        vtkErrorMacro(<< "error: " << localBytes(deckName).constData() << ": No enough memory!");
        return 0;
    }
    UpdateProgress(1.0);
    return 1;
}
