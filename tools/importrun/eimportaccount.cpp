#include "eimportaccount.h"

#include <countedtext.h>
#include <decodestring.h>
#include <ebrick8elementstore.h>
#include <eproject.h>
#include <eskain.h>
#include <ethreadfanout.h>
#include <marcdialect.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using MarcDialect::isKeywordLine;
using MarcDialect::Keyword;

constexpr int LineSize = MarcDialect::LineBufferSize;
constexpr qint64 CancelStride = qint64(1) << 14;

// Calls work(begin, end) over [0, count) in slices, on threads of their own
// for millions of records (memory bound: a few cores read the stores faster);
// where no thread can be started, the rest runs here.
template <typename Work>
void forSlices(qint64 count, const Work &work)
{
    EThreadFanOut::forSlices(count, qint64(1) << 17, EThreadFanOut::MemoryBoundThreads, work);
}

// The node IDs of a project: one bit per ID where the IDs are dense enough
// (decks mostly number their nodes from 1 with few gaps), a small table that
// stays in the cache; else the IDs sorted.
class NodeIds
{
public:
    explicit NodeIds(const EProjectNodeStore &nodes)
    {
        quint32 maxId = 0;
        for (qint64 i = 0; i < nodes.count(); ++i)
            maxId = std::max(maxId, quint32(nodes.at(i).id));
        if (qint64(maxId) < 4 * nodes.count() + 65536) {
            m_bits.assign(size_t(maxId) / 64 + 1, 0);
            for (qint64 i = 0; i < nodes.count(); ++i) {
                const quint32 id = nodes.at(i).id;
                m_bits[id / 64] |= quint64(1) << (id % 64);
            }
            return;
        }
        m_sorted.reserve(size_t(nodes.count()));
        for (qint64 i = 0; i < nodes.count(); ++i)
            m_sorted.push_back(nodes.at(i).id);
        std::sort(m_sorted.begin(), m_sorted.end());
    }

    // The table of bits, or null for sorted IDs.
    const quint64 *bits() const { return m_bits.empty() ? nullptr : m_bits.data(); }
    quint32 words() const { return quint32(m_bits.size()); }

    bool contains(int nodeId) const
    {
        if (nodeId < 0)
            return false;
        const auto id = quint32(nodeId);
        if (!m_bits.empty())
            return id / 64 < m_bits.size() && (m_bits[id / 64] >> (id % 64) & 1) != 0;
        return std::binary_search(m_sorted.begin(), m_sorted.end(), id);
    }

    // The IDs held, each once.
    qint64 distinctCount() const
    {
        if (!m_bits.empty()) {
            qint64 count = 0;
            for (const quint64 word : m_bits)
                count += __builtin_popcountll(word);
            return count;
        }
        qint64 count = 0;
        for (size_t i = 0; i < m_sorted.size(); ++i)
            count += i == 0 || m_sorted[i] != m_sorted[i - 1];
        return count;
    }

private:
    std::vector<quint64> m_bits;
    std::vector<quint32> m_sorted;
};

// The bricks [begin, end) with a node not in the table of bits, each told to
// note(index, brick). Millions of them: read without virtual calls, and a
// tetrahedron's repeated corners (slots 3 and 5 to 7) looked up once.
template <typename Note>
void checkBricks(const EBrick8ElementStore &bricks, const quint64 *bits, quint32 words, qint64 begin, qint64 end,
                 const Note &note)
{
    // An ID past the table (a negative one among them) is not there.
    const auto has = [bits, words](int nodeId) {
        const auto id = quint32(nodeId);
        const quint32 word = id / 64;
        return word < words && (bits[word] >> (id % 64) & 1) != 0;
    };
    for (qint64 i = begin; i < end; ++i) {
        const EBrick8Element &brick = bricks.EBrick8ElementStore::at(i);
        int slotNodes[EBrick8Element::NodeCount];
        for (int slot = 0; slot < EBrick8Element::NodeCount; ++slot)
            slotNodes[slot] = brick.EBrick8Element::node(slot);
        // Without branches, as unsigned bits (clang refuses '&' on bools).
        unsigned whole = unsigned(has(slotNodes[0])) & unsigned(has(slotNodes[1])) & unsigned(has(slotNodes[2]))
                         & unsigned(has(slotNodes[4]));
        if (slotNodes[3] != slotNodes[2] || slotNodes[5] != slotNodes[4] || slotNodes[6] != slotNodes[4]
            || slotNodes[7] != slotNodes[4])
            whole = whole & unsigned(has(slotNodes[3])) & unsigned(has(slotNodes[5])) & unsigned(has(slotNodes[6]))
                    & unsigned(has(slotNodes[7]));
        if (!whole)
            note(i, brick);
    }
}

// The first finding of each slice, so that the account names the first in
// store order whatever the slices' order.
struct SliceFinding {
    qint64 count = 0;
    qint64 firstIndex = -1;
    int node = 0;
};

} // namespace

EImportAccount::EImportAccount(const std::atomic<bool> *cancelFlag) : m_cancelFlag(cancelFlag)
{
}

void EImportAccount::checkProject(const EProject &project)
{
    const EProjectNodeStore &nodes = project.nodeStore;
    const NodeIds ids(nodes);
    if (ids.distinctCount() < nodes.count())
        countRepeatedIds(nodes);

    for (int kind = 0; kind < EProjectElementManager::KindCount; ++kind) {
        const EProjectElementStore *store = project.elementManager.manager(kind);
        if (!store || store->count() == 0)
            continue;
        const auto *bricks = dynamic_cast<const EBrick8ElementStore *>(store);
        std::vector<SliceFinding> findings(EThreadFanOut::MemoryBoundThreads);
        std::atomic<int> nextSlice{0};
        forSlices(store->count(), [&](qint64 begin, qint64 end) {
            SliceFinding finding;
            const auto note = [&](qint64 i, const EProjectElement &element) {
                if (finding.count++ > 0)
                    return;
                finding.firstIndex = i;
                for (int slot = 0; slot < element.nodeCount(); ++slot) {
                    if (!ids.contains(element.node(slot))) {
                        finding.node = element.node(slot);
                        return;
                    }
                }
            };
            if (bricks && ids.bits())
                checkBricks(*bricks, ids.bits(), ids.words(), begin, end, note);
            else
                for (qint64 i = begin; i < end; ++i) {
                    const EProjectElement &element = store->at(i);
                    for (int slot = 0; slot < element.nodeCount(); ++slot) {
                        if (!ids.contains(element.node(slot))) {
                            note(i, element);
                            break;
                        }
                    }
                }
            findings[size_t(nextSlice.fetch_add(1))] = finding;
        });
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
}

void EImportAccount::countRepeatedIds(const EProjectNodeStore &nodes)
{
    // Rare: the IDs with their places, sorted. An ID's second place is where
    // the deck repeats it; the first of those is the first repeat.
    struct Place {
        quint32 id;
        qint64 index;
    };
    std::vector<Place> places;
    places.reserve(size_t(nodes.count()));
    for (qint64 i = 0; i < nodes.count(); ++i)
        places.push_back(Place{nodes.at(i).id, i});
    std::sort(places.begin(), places.end(),
              [](const Place &a, const Place &b) { return a.id != b.id ? a.id < b.id : a.index < b.index; });
    qint64 firstRepeat = -1;
    for (size_t i = 1; i < places.size(); ++i) {
        if (places[i].id != places[i - 1].id || (i >= 2 && places[i - 2].id == places[i].id))
            continue;
        ++m_repeatedIds;
        if (firstRepeat < 0 || places[i].index < firstRepeat) {
            firstRepeat = places[i].index;
            m_firstRepeatedId = places[i].id;
        }
    }
}

bool EImportAccount::countPassedOver(const QString &deckName, qint64 announced, qint64 stored)
{
    m_elementRecords = announced;
    m_passedOver = announced - stored;
    m_passedOverByType.clear();
    if (m_passedOver <= 0)
        return true;

    ESkain scanner;
    if (!scanner.open(decodeString(deckName).constData(), true, 256))
        return false;
    std::map<int, qint64> byType;
    char line[LineSize];
    qint64 records = 0;
    int length;
    while ((length = scanner.readLine(line, LineSize)) >= 0) {
        if (isKeywordLine(line, length, Keyword::Nodes)) {
            int dimension = 0;
            int count = 0;
            if (!scanner.getLong(&dimension) || !scanner.getLong(&count))
                break;
            scanner.readLine(line, LineSize);
            // Each node record is one line: its fields never cross a line end.
            for (int i = 0; i < count; ++i)
                scanner.readLine(line, LineSize);
        } else if (isKeywordLine(line, length, Keyword::Elements)) {
            int count = 0;
            if (!scanner.getLong(&count))
                break;
            scanner.readLine(line, LineSize);
            for (int i = 0; i < count; ++i) {
                if (++records % CancelStride == 0 && m_cancelFlag && m_cancelFlag->load(std::memory_order_relaxed))
                    return false;
                int id = 0;
                int type = 0;
                if (!scanner.getLong(&id) || !scanner.getLong(&type))
                    break;
                MarcDialect::passRecordRest(scanner, type);
                if (type != MarcDialect::StoredType)
                    ++byType[type];
            }
        }
    }
    if (scanner.readFailed() || (m_cancelFlag && m_cancelFlag->load(std::memory_order_relaxed)))
        return false;
    m_passedOverByType = std::move(byType);
    return true;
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
                       .arg(counted(m_elementRecords, "element record", "element records"))
                       .arg(types.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(types));
    }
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
    if (m_repeatedIds == 1)
        account << QStringLiteral("1 node ID occurs more than once: %1").arg(m_firstRepeatedId);
    else if (m_repeatedIds > 1)
        account << QStringLiteral("%1 node IDs occur more than once; the first: %2")
                       .arg(m_repeatedIds)
                       .arg(m_firstRepeatedId);
    return account;
}

QString EImportAccount::blockNote(const QString &deckName, qint64 row, qint64 column) const
{
    ESkain scanner;
    if (!scanner.open(decodeString(deckName).constData(), true, 256))
        return QString();
    char line[LineSize];
    qint64 records = 0;
    int length;
    while ((length = scanner.readLine(line, LineSize)) >= 0) {
        const bool nodes = isKeywordLine(line, length, Keyword::Nodes);
        if (!nodes && !isKeywordLine(line, length, Keyword::Elements))
            continue;
        int count = 0;
        int dimension = 0;
        if ((nodes && !scanner.getLong(&dimension)) || !scanner.getLong(&count))
            return QString();
        const qint64 headerRow = scanner.row();
        scanner.readLine(line, LineSize);
        for (int i = 0; i < count; ++i) {
            if (++records % CancelStride == 0 && m_cancelFlag && m_cancelFlag->load(std::memory_order_relaxed))
                return QString();
            int id = 0;
            if (!scanner.getLong(&id)) {
                if (scanner.row() != row || scanner.column() != column)
                    return QString();
                // The record's first field is missing or no number: the end of
                // the file, a keyword line or any other line that is no record.
                const int rest = scanner.readLine(line, LineSize);
                const char *first = line;
                while (rest > 0 && (*first == ' ' || *first == '\t' || *first == ','))
                    ++first;
                if (rest > 0 && (std::strchr("+-.", *first) || (*first >= '0' && *first <= '9')) && *first != '\0')
                    return QString();
                return QStringLiteral("%1:%2: note: this %3 block announced %4; %5 read")
                    .arg(deckName)
                    .arg(headerRow)
                    .arg(QLatin1String(MarcDialect::keywordText(nodes ? Keyword::Nodes : Keyword::Elements)))
                    .arg(nodes ? counted(count, "node", "nodes") : counted(count, "element", "elements"))
                    .arg(i == 1 ? QStringLiteral("1 was") : QStringLiteral("%1 were").arg(i));
            }
            // The failure lies further on in a record that is there.
            if (scanner.row() >= row)
                return QString();
            if (nodes) {
                scanner.readLine(line, LineSize);
                continue;
            }
            int type = 0;
            if (!scanner.getLong(&type))
                return QString();
            MarcDialect::passRecordRest(scanner, type);
        }
    }
    return QString();
}
