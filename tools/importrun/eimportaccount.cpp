#include "eimportaccount.h"

#include <decodestring.h>
#include <ebrick8elementstore.h>
#include <eproject.h>
#include <eskain.h>
#include <ethreadfanout.h>
#include <eaccountlines.h>
#include <edeckwalk.h>
#include <marcdialect.h>
#include <numberbytes.h>

#include <algorithm>
#include <cstring>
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
        if (ENodeIndex::isDense(maxId, nodes.count())) {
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
// The order of a slice's element IDs: strictly increasing IDs (as decks mostly
// number their elements) repeat none, and the account needs no table of them.
struct IdOrder {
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

template <typename Note>
void checkBricks(const EBrick8ElementStore &bricks, const quint64 *bits, quint32 words, qint64 begin, qint64 end,
                 IdOrder &order, const Note &note)
{
    // An ID past the table (a negative one among them) is not there.
    const auto has = [bits, words](int nodeId) {
        const auto id = quint32(nodeId);
        const quint32 word = id / 64;
        return word < words && (bits[word] >> (id % 64) & 1) != 0;
    };
    for (qint64 i = begin; i < end; ++i) {
        const EBrick8Element &brick = bricks.EBrick8ElementStore::at(i);
        order.add(qint64(brick.id));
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
    qint64 begin = 0;
    IdOrder order;
};

} // namespace

EImportAccount::EImportAccount(const std::atomic<bool> *cancelFlag) : m_cancelFlag(cancelFlag)
{
}

void EImportAccount::checkProject(const EProject &project)
{
    const EProjectNodeStore &nodes = project.nodeStore;
    const NodeIds ids(nodes);
    if (ids.distinctCount() < nodes.count()) {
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
            finding.begin = begin;
            if (bricks && ids.bits())
                checkBricks(*bricks, ids.bits(), ids.words(), begin, end, finding.order, note);
            else
                for (qint64 i = begin; i < end; ++i) {
                    const EProjectElement &element = store->at(i);
                    finding.order.add(qint64(element.id));
                    for (int slot = 0; slot < element.nodeCount(); ++slot) {
                        if (!ids.contains(element.node(slot))) {
                            note(i, element);
                            break;
                        }
                    }
                }
            findings[size_t(nextSlice.fetch_add(1))] = finding;
        });
        // The slices in store order: increasing IDs within and across them repeat none.
        std::sort(findings.begin(), findings.end(),
                  [](const SliceFinding &a, const SliceFinding &b) { return a.begin < b.begin; });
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

namespace {

// The element records of an import, walked as the importer read them: the types
// it passed over, and its tetrahedra that hold more nodes than it took.
class PassedOverHandler : public EDeckWalk::Handler
{
public:
    bool header(const EDeckWalk::Header &)
    {
        closeSurplus();
        return true;
    }
    bool blockEnd(const EDeckWalk::Block &block)
    {
        // The importer read its count: records after it are lines between blocks to it, left out.
        if (block.header.announced() > 0 && block.records == block.header.announced() && !block.fileEnded)
            m_open = block;
        return true;
    }
    // The lines after a block's count, counted as the tools count records past it:
    // `$` comment and blank lines passed over, an element record of 16 fields on a
    // line going on over the next (MarcDialect), up to a line that is no record.
    bool otherLine(const char *text, int size, qint64)
    {
        if (!m_open.has_value())
            return true;
        if (m_continued) {
            m_continued = fieldCount(text, size) == MarcDialect::FieldsOfAContinuedLine;
            return true;
        }
        if (MarcDialect::lineKind(text, size) != MarcDialect::LineKind::None)
            return true;
        const bool nodes = m_open->header.keyword == MarcDialect::Keyword::Nodes;
        const char *p = text;
        const char *end = text + size;
        int type = 0;
        if (!integerField(p, end, nullptr) || (!nodes && !integerField(p, end, &type))) {
            closeSurplus();
            return true;
        }
        ++m_open->records;
        m_continued =
            !nodes && type != MarcDialect::StoredType && fieldCount(text, size) == MarcDialect::FieldsOfAContinuedLine;
        return true;
    }
    void closeSurplus()
    {
        if (m_open.has_value() && m_open->surplus() > 0)
            countNotes << EDeckWalk::countNote(*m_open);
        m_open.reset();
        m_continued = false;
    }
    int elementNodes(int type)
    {
        if (type == MarcDialect::StoredType)
            return MarcDialect::StoredTypeNodes;
        ++byType[type];
        return 0;
    }
    bool element(const EDeckWalk::ElementRecord &record)
    {
        if (record.moreFields && longRecords++ == 0)
            firstLong = record.id;
        return true;
    }

    std::map<int, qint64> byType;
    qint64 longRecords = 0;
    int firstLong = 0;
    QStringList countNotes;

private:
    // An integer field at p, as the scanner reads one (sign, digits, then a
    // separator or the line's end); p then past it.
    static bool integerField(const char *&p, const char *end, int *value)
    {
        while (p < end && NumberBytes::isSeparator(*p))
            ++p;
        const char *start = p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        const char *digits = p;
        qint64 number = 0;
        while (p < end && NumberBytes::isDigit(*p) && p - digits < 10)
            number = number * 10 + (*p++ - '0');
        if (p == digits || (p < end && !NumberBytes::isSeparator(*p)))
            return false;
        if (value)
            *value = int(*start == '-' ? -number : number);
        return true;
    }
    static int fieldCount(const char *text, int size)
    {
        int fields = 0;
        for (int i = 0; i < size; ++i)
            fields += !NumberBytes::isSeparator(text[i]) && (i == 0 || NumberBytes::isSeparator(text[i - 1]));
        return fields;
    }

    std::optional<EDeckWalk::Block> m_open;
    bool m_continued = false;
};

// The block whose records ran out where the import failed at row:column.
class BlockNoteHandler : public EDeckWalk::Handler
{
public:
    BlockNoteHandler(qint64 row, qint64 column) : m_row(row), m_column(column) {}

    bool blockEnd(const EDeckWalk::Block &block)
    {
        if (block.missing() == 0)
            return true;
        // The failure lies in a record that is there, or further on.
        if (block.endRow > m_row)
            return false;
        if (block.endRow < m_row || (!block.fileEnded && block.endColumn != m_column))
            return true;
        found = block;
        return !block.fileEnded;
    }
    bool otherLine(const char *text, int size, qint64 row)
    {
        if (!found.has_value() || row != found->endRow)
            return true;
        // The record's first field is missing or no number: a keyword line, any other
        // line that is no record; a number the importer could not read is its message alone.
        int i = 0;
        while (i < size && NumberBytes::isSeparator(text[i]))
            ++i;
        if (i < size && (std::strchr("+-.", text[i]) || NumberBytes::isDigit(text[i])))
            found.reset();
        endedBy = MarcDialect::lineKind(text, size);
        return false;
    }

    std::optional<EDeckWalk::Block> found;
    // A comment or blank line where the importer wanted a record: the tools pass such lines over.
    MarcDialect::LineKind endedBy = MarcDialect::LineKind::None;

private:
    qint64 m_row;
    qint64 m_column;
};

} // namespace

bool EImportAccount::countPassedOver(const QString &deckName, qint64 announced, qint64 stored, bool everyRecord)
{
    m_elementRecords = announced;
    m_passedOver = announced - stored;
    m_passedOverByType.clear();
    m_countNotes.clear();
    if (m_passedOver <= 0 && !everyRecord)
        return true;

    EDeckWalk walk(EDeckWalk::Reading::Importer, m_cancelFlag);
    PassedOverHandler handler;
    if (!walk.run(deckName, handler))
        return false;
    if (m_passedOver > 0)
        m_passedOverByType = std::move(handler.byType);
    handler.closeSurplus();
    m_longRecords = handler.longRecords;
    m_firstLongRecord = handler.firstLong;
    m_countNotes = std::move(handler.countNotes);
    return true;
}

EImportAccount::BlockEnd EImportAccount::blockEnd(const QString &deckName, qint64 row, qint64 column) const
{
    EDeckWalk walk(EDeckWalk::Reading::Importer, m_cancelFlag);
    BlockNoteHandler handler(row, column);
    walk.run(deckName, handler);
    BlockEnd end;
    if (!handler.found.has_value() || walk.failure() == EDeckWalk::Failure::Cancelled)
        return end;
    const EDeckWalk::Block &block = *handler.found;
    end.note = QStringLiteral("%1:%2: note: %3").arg(deckName).arg(block.header.row).arg(EDeckWalk::countText(block));
    if (handler.endedBy != MarcDialect::LineKind::None) {
        end.note += QStringLiteral(" before a %1 line, which the importer reads as no record (the tools pass such "
                                   "lines inside a block over)")
                        .arg(QLatin1String(handler.endedBy == MarcDialect::LineKind::Comment ? "comment" : "blank"));
        end.passedLineEnds = true;
    }
    if (block.fileEnded) {
        end.lastRow = block.endRow - 1;
        end.fileEnd = QStringLiteral("the file ends inside the %1 block of line %2")
                          .arg(QLatin1String(MarcDialect::keywordText(block.header.keyword)))
                          .arg(block.header.keywordRow);
    }
    return end;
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
