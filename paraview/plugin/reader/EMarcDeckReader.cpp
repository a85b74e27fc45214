#include "EMarcDeckReader.h"
#include "EVtkGridArrays.h"

#include <decodestring.h>
#include <edeckfile.h>
#include <edialecthint.h>
#include <emeshreader.h>
#include <escanwatch.h>
#include <esetchoice.h>
#include <ethreadfanout.h>
#include <evtkgrid.h>
#include <marcdialect.h>

#include <vtkInformation.h>
#include <vtkInformationVector.h>
#include <vtkObjectFactory.h>
#include <vtkUnstructuredGrid.h>

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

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
        EVtkGridArrays::fill(output, grid);
    } catch (const std::bad_alloc &) {
        output->Initialize();
        vtkErrorMacro(<< "error: " << localBytes(deckName).constData() << ": No enough memory!");
        return 0;
    }
    UpdateProgress(1.0);
    return 1;
}
