/*
 * Lays a deck and its edits out as one ordered list of runs, each a stretch of the deck's own
 * bytes or the bytes of one edit, and answers questions about an offset by binary search in it.
 * The constructor builds the runs once; the const methods only look them up, and read() goes
 * through them piece by piece with pieceAt(). A table under a mutex ties edits to the name of an
 * open descriptor: EEditedDeck enters them once the deck's size is found right, and boundTo()
 * finds them by that name.
 */
#include "edeckedits.h"

#include "edeckfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The edits bound to the names of descriptors that hosts opened.
struct Bindings {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const EDeckEdits>> byName;
    // Whether any is bound: a scanner's open looks here without the lock first.
    std::atomic<int> count{0};
};

Bindings &bindings()
{
    static Bindings instance;
    return instance;
}

} // namespace

EDeckEdits::EDeckEdits(qint64 deckSize, std::vector<Edit> edits) : m_deckSize(deckSize), m_edits(std::move(edits))
{
    std::sort(m_edits.begin(), m_edits.end(), [](const Edit &a, const Edit &b) { return a.offset < b.offset; });
    qint64 at = 0;      // in the deck
    qint64 edited = 0;  // in the edited deck
    qint64 leftOut = 0; // lines, before the run
    for (int i = 0; i < int(m_edits.size()); ++i) {
        const Edit &edit = m_edits[size_t(i)];
        // The deck's bytes between two edits. In a deck of 100 bytes whose bytes 10 to 14 are
        // replaced by 2 others, the runs start at 0 (deck 0), 10 (the edit) and 12 (deck 15), and
        // the size is 97.
        if (edit.offset > at) {
            m_runs.push_back(Run{edited, at, -1, leftOut});
            edited += edit.offset - at;
        }
        // Added before the edit's own run is made, so that its replacement and all after it count
        // these lines. An edit without a replacement makes no run: its lines show from the next
        // run on.
        leftOut += edit.linesLeftOut;
        if (!edit.replacement.isEmpty()) {
            m_runs.push_back(Run{edited, -1, i, leftOut});
            edited += edit.replacement.size();
        }
        at = edit.offset + edit.size;
    }
    if (m_deckSize > at) {
        m_runs.push_back(Run{edited, at, -1, leftOut});
        edited += m_deckSize - at;
    }
    m_size = edited;
    m_linesLeftOut = leftOut;
}

EDeckEdits::Piece EDeckEdits::pieceAt(qint64 offset) const
{
    if (offset < 0 || offset >= m_size)
        return Piece{nullptr, 0, 0};
    auto run = std::upper_bound(m_runs.cbegin(), m_runs.cend(), offset,
                                [](qint64 value, const Run &r) { return value < r.start; });
    // The search gives the first run that starts after the offset, so the one before holds it.
    // There is one: the first run starts at 0, and the offset is within the size.
    --run;
    const qint64 end = run + 1 == m_runs.cend() ? m_size : run[1].start;
    const qint64 inside = offset - run->start;
    if (run->deckOffset >= 0)
        return Piece{nullptr, run->deckOffset + inside, end - offset};
    return Piece{m_edits[size_t(run->edit)].replacement.constData() + inside, 0, end - offset};
}

qint64 EDeckEdits::read(int fd, char *into, qint64 bytes, qint64 offset) const
{
    qint64 done = 0;
    while (done < bytes) {
        const Piece piece = pieceAt(offset + done);
        if (piece.size == 0)
            break;
        const qint64 want = std::min(bytes - done, piece.size);
        if (piece.bytes) {
            std::memcpy(into + done, piece.bytes, size_t(want));
            done += want;
            continue;
        }
        const ssize_t n = ::pread(fd, into + done, size_t(want), off_t(piece.deckOffset));
        if (n < 0 && errno == EINTR)
            continue;
        // Bytes already read are returned rather than the error; -1 comes only when this call has
        // read nothing.
        if (n < 0)
            return done > 0 ? done : -1;
        if (n == 0)
            break; // the deck is shorter than it was
        done += n;
    }
    return done;
}

qint64 EDeckEdits::linesLeftOutBefore(qint64 offset) const
{
    // Lines left out at the deck's very end have no run after them, so only the total counts them.
    if (offset >= m_size)
        return m_linesLeftOut;
    auto run = std::upper_bound(m_runs.cbegin(), m_runs.cend(), offset,
                                [](qint64 value, const Run &r) { return value < r.start; });
    return run == m_runs.cbegin() ? 0 : run[-1].linesLeftOut;
}

std::shared_ptr<const EDeckEdits> EDeckEdits::boundTo(const char *fileName)
{
    Bindings &b = bindings();
    // While nothing is bound, a look costs one atomic load and no lock.
    if (b.count.load(std::memory_order_acquire) == 0 || !fileName)
        return nullptr;
    const std::lock_guard<std::mutex> lock(b.mutex);
    const auto found = b.byName.find(fileName);
    return found == b.byName.end() ? nullptr : found->second;
}

EEditedDeck::EEditedDeck(const QByteArray &deckFile, std::shared_ptr<const EDeckEdits> edits)
{
    m_fd = EDeckFile::open(deckFile.constData(), &m_openError);
    if (m_fd < 0)
        return;
    struct stat status;
    // The runs hold offsets into a deck of exactly this size; in another they would point at the
    // wrong bytes.
    if (::fstat(m_fd, &status) != 0 || qint64(status.st_size) != edits->deckSize()) {
        m_openError = ESTALE;
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_name = "/proc/self/fd/" + QByteArray::number(m_fd);
    Bindings &b = bindings();
    const std::lock_guard<std::mutex> lock(b.mutex);
    b.byName[m_name.toStdString()] = std::move(edits);
    b.count.fetch_add(1, std::memory_order_release);
}

EEditedDeck::~EEditedDeck()
{
    if (m_fd < 0)
        return;
    {
        // Unbound before the descriptor is closed: its number may be given to another file at
        // once, whose name would then find these edits.
        Bindings &b = bindings();
        const std::lock_guard<std::mutex> lock(b.mutex);
        b.byName.erase(m_name.toStdString());
        b.count.fetch_sub(1, std::memory_order_release);
    }
    ::close(m_fd);
}
