#include "emeshreader.h"
#include "eaccountlines.h"
#include "edeckwalk.h"
#include "edialecthint.h"
#include "eelementtable.h"
#include "esetlines.h"

#include <decodestring.h>
#include <edeckfile.h>

#include <algorithm>
#include <climits>
#include <new>

namespace {

// The mesh reader as a handler of the deck walk: nodes and the cells of every
// type in the element table into one mesh.
class MeshHandler : public EDeckWalk::Handler
{
public:
    static constexpr bool ReadsCoordinates = true;

    // `sets` (null: the set lines are passed over) reads the set lines.
    MeshHandler(EDeckWalk &walk, EMesh &mesh, QStringList &notes, ESetLines *sets)
        : m_walk(walk), m_mesh(mesh), m_notes(notes), m_sets(sets)
    {
    }

    bool header(const EDeckWalk::Header &header)
    {
        keywordSeen = true;
        // A keyword line ends an open set.
        if (m_sets && !m_sets->end())
            return false;
        if (!header.hasCount)
            return m_walk.failFormat(header.missing, "integer", header.failedRow, header.failedColumn);
        m_lastType = nullptr;
        const qint64 count = header.announced();
        // Room for the records the header announces, as far as the deck's bytes can hold
        // them: a count gone wrong costs no memory.
        if (header.keyword == MarcDialect::Keyword::Nodes) {
            if (count > 0) {
                const size_t room = size_t(fitting(count, 4));
                m_mesh.nodeIds.reserve(m_mesh.nodeIds.size() + room);
                m_mesh.coordinates.reserve(m_mesh.coordinates.size() + 3 * room);
            }
        } else {
            // Blocks mostly hold one type: room for all their records in the first one's cells.
            m_reserve = std::max<qint64>(count, 0);
        }
        return true;
    }
    bool node(int id, const double *xyz)
    {
        m_mesh.nodeIds.push_back(id);
        m_mesh.coordinates.insert(m_mesh.coordinates.end(), {xyz[0], xyz[1], xyz[2]});
        return true;
    }
    int elementNodes(int marcType)
    {
        if (!m_lastType || m_lastType->marcType != marcType) {
            const EElementType *type = EElementTable::find(marcType);
            if (!type) {
                ++m_mesh.leftOutByType[marcType];
                return 0;
            }
            useType(*type);
        }
        return m_lastType->recordNodes;
    }
    bool element(const EDeckWalk::ElementRecord &record)
    {
        const EElementType &type = *m_lastType;
        EMesh::CellBlock &block = *m_lastBlock;
        for (int c = 0; c < type.cellNodes; ++c)
            block.nodes.push_back(record.nodes[type.vtkOrder[c]]);
        block.elementIds.push_back(record.id);
        block.marcTypes.push_back(record.type);
        if (record.moreFields && longRecords++ == 0)
            firstLongRecord = record.id;
        return true;
    }
    bool blockEnd(const EDeckWalk::Block &block)
    {
        const QString note = EDeckWalk::countNote(block);
        if (!note.isEmpty())
            m_notes << note;
        return true;
    }
    bool otherLine(const char *text, int size, qint64 row)
    {
        if (!m_sets)
            return true;
        // The walk's line buffer cuts a longer line: a set line is read whole.
        if (size >= MarcDialect::LineBufferSize - 1 && m_sets->wants(text, size) && m_walk.lineCut()) {
            const QByteArray whole = m_walk.wholeLine();
            return m_sets->line(whole.constData(), int(whole.size()), row) != ESetLines::Taken::Error;
        }
        return m_sets->line(text, size, row) != ESetLines::Taken::Error;
    }

    bool keywordSeen = false;
    // Records that hold more nodes than their type takes.
    qint64 longRecords = 0;
    int firstLongRecord = 0;

private:
    qint64 fitting(qint64 count, int fields) const
    {
        // A field takes at least two bytes.
        return std::min(count, m_walk.deckBytes() / (2 * qint64(fields)));
    }
    void useType(const EElementType &type)
    {
        m_lastBlock = &blockOf(type);
        m_lastType = &type;
        if (m_reserve > 0) {
            const size_t cells = m_lastBlock->elementIds.size() + size_t(fitting(m_reserve, 2 + type.recordNodes));
            m_lastBlock->nodes.reserve(cells * size_t(type.cellNodes));
            m_lastBlock->elementIds.reserve(cells);
            m_lastBlock->marcTypes.reserve(cells);
            m_reserve = 0;
        }
    }
    EMesh::CellBlock &blockOf(const EElementType &type)
    {
        for (EMesh::CellBlock &block : m_mesh.blocks) {
            if (block.vtkType == type.vtkType)
                return block;
        }
        // The blocks move when one is added: the last block is looked up again.
        m_mesh.blocks.emplace_back();
        EMesh::CellBlock &block = m_mesh.blocks.back();
        block.vtkType = type.vtkType;
        block.cellNodes = type.cellNodes;
        return block;
    }

    EDeckWalk &m_walk;
    EMesh &m_mesh;
    QStringList &m_notes;
    ESetLines *m_sets;
    // The type of the last record and its block: blocks mostly hold one type.
    const EElementType *m_lastType = nullptr;
    EMesh::CellBlock *m_lastBlock = nullptr;
    // Records that the header of the block being read announces, until its first cell is stored.
    qint64 m_reserve = 0;
};

} // namespace

EMeshReader::EMeshReader(const std::atomic<bool> *cancelled) : m_cancelFlag(cancelled)
{
}

void EMeshReader::setReadSets(bool readSets)
{
    m_readSets = readSets;
}

bool EMeshReader::read(const QString &deckName, EMesh *mesh)
{
    m_failure = Failure::None;
    m_error.clear();
    m_openError = 0;
    m_row = 0;
    m_column = 0;
    m_notes.clear();
    m_longRecords = 0;
    m_firstLongRecord = 0;
    m_hint.clear();

    EDeckWalk walk(EDeckWalk::Reading::Tools, m_cancelFlag);
    walk.setProgress(m_progress);
    ESetLines sets;
    MeshHandler handler(walk, *mesh, m_notes, m_readSets ? &sets : nullptr);
    bool read = false;
    try {
        // The end of the deck ends an open set too.
        read = walk.run(deckName, handler) && sets.end();
        if (read)
            mesh->sets = std::move(sets.sets());
        m_longRecords = handler.longRecords;
        m_firstLongRecord = handler.firstLongRecord;
    } catch (const std::bad_alloc &) {
        // The mesh grows with the deck: one that does not fit is a failure, not the end of the process.
        m_failure = Failure::Memory;
        m_error = QStringLiteral("%1: No enough memory!").arg(deckName);
        return false;
    }
    if (read) {
        if (walk.lineCount() == 0) {
            m_failure = Failure::Empty;
            m_error = QStringLiteral("%1 holds no line to read").arg(deckName);
            return false;
        }
        // Nothing read: the import's hint for the two causes that hold for this reader too.
        if (mesh->nodeIds.empty() && mesh->blocks.empty() && mesh->leftOutByType.empty()) {
            if (walk.lineCount() == 1 && walk.firstLineHoldsCarriageReturn())
                m_hint = EDialectHint::carriageReturnHint();
            else if (!handler.keywordSeen)
                m_hint = EDialectHint::noKeywordHint();
        }
        return true;
    }
    if (!sets.errorString().isEmpty()) {
        m_failure = Failure::Format;
        m_error = sets.errorString();
        m_row = int(std::min<qint64>(sets.row(), INT_MAX));
        m_column = sets.column();
        return false;
    }
    switch (walk.failure()) {
    case EDeckWalk::Failure::Open: m_failure = Failure::Open; break;
    case EDeckWalk::Failure::Read: m_failure = Failure::Read; break;
    case EDeckWalk::Failure::Cancelled: m_failure = Failure::Cancelled; break;
    case EDeckWalk::Failure::Format:
    case EDeckWalk::Failure::Stopped:
    case EDeckWalk::Failure::None: m_failure = Failure::Format; break;
    }
    m_error = walk.errorString();
    m_openError = walk.openError();
    m_row = walk.row();
    m_column = walk.column();
    return false;
}

QString EMeshReader::message(const QString &deckName) const
{
    switch (m_failure) {
    case Failure::None:
    case Failure::Cancelled: return QString();
    case Failure::Format:
        return QStringLiteral("%1:%2:%3: error: %4").arg(deckName).arg(m_row).arg(m_column).arg(m_error);
    case Failure::Open: {
        const int error = EDeckFile::check(decodeString(deckName).constData());
        return error == 0 ? QStringLiteral("error: ") + m_error
                          : QStringLiteral("error: %1 (%2)").arg(m_error, EDeckFile::reason(error));
    }
    default: return QStringLiteral("error: ") + m_error;
    }
}

QStringList EMeshReader::account(const EMesh &mesh) const
{
    QStringList lines;
    for (const auto &[type, count] : mesh.leftOutByType) {
        lines << QStringLiteral("%1 %2 of type %3 %4 not in the element table and %5 left out")
                     .arg(count)
                     .arg(QLatin1String(count == 1 ? "element" : "elements"))
                     .arg(type)
                     .arg(QLatin1String(count == 1 ? "is" : "are"))
                     .arg(QLatin1String(count == 1 ? "was" : "were"));
    }
    lines += m_notes;
    const EAccountLines::Repeats nodes = EAccountLines::repeats(
        qint64(mesh.nodeIds.size()), [&mesh](qint64 i) { return qint64(mesh.nodeIds[size_t(i)]); });
    // The element IDs of every cell block as one list.
    std::vector<const EMesh::CellBlock *> blocks;
    qint64 cells = 0;
    for (const EMesh::CellBlock &block : mesh.blocks) {
        blocks.push_back(&block);
        cells += qint64(block.elementIds.size());
    }
    const EAccountLines::Repeats elements =
        blocks.size() == 1 ? EAccountLines::repeats(
            cells, [&mesh](qint64 i) { return qint64(mesh.blocks.front().elementIds[size_t(i)]); })
                           : EAccountLines::repeats(cells, [&blocks](qint64 i) {
                                 for (const EMesh::CellBlock *block : blocks) {
                                     if (i < qint64(block->elementIds.size()))
                                         return qint64(block->elementIds[size_t(i)]);
                                     i -= qint64(block->elementIds.size());
                                 }
                                 return qint64(-1);
                             });
    for (const QString &line :
         {EAccountLines::repeatedIds("node", nodes), EAccountLines::repeatedIds("element", elements),
          EAccountLines::longRecords(m_longRecords, m_firstLongRecord)}) {
        if (!line.isEmpty())
            lines << line;
    }
    if (!m_hint.isEmpty())
        lines << m_hint;
    return lines;
}
