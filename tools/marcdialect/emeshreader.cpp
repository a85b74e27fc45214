#include "emeshreader.h"
#include "eelementtable.h"
#include "esetlines.h"
#include "marcdialect.h"

#include <decodestring.h>
#include <edeckfile.h>
#include <eskain.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <sys/stat.h>

namespace {

// The importer's line buffer: a longer line is cut, as there.
constexpr int LineSize = MarcDialect::LineBufferSize;
// Lines between blocks are read whole up to this many bytes: a set line past it
// is an error, never a shorter set. One byte more than it tells a longer line.
constexpr int OtherLineBytes = 1 << 16;
constexpr qint64 CancelStride = qint64(1) << 14;

enum class Keyword { None, Nodes, Elements };

// A keyword line in any letter case, blanks and tabs around it allowed: the
// importer's keywords, as pre-processors write them too.
Keyword keywordOf(const char *line, int size)
{
    const char *begin = line;
    const char *end = line + size;
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    if (MarcDialect::isKeywordInAnyCase(begin, end, MarcDialect::Keyword::Nodes))
        return Keyword::Nodes;
    if (MarcDialect::isKeywordInAnyCase(begin, end, MarcDialect::Keyword::Elements))
        return Keyword::Elements;
    return Keyword::None;
}

} // namespace

// The block readers over one open scanner, writing into one mesh.
class EMeshReader::Blocks
{
public:
    Blocks(EMeshReader &reader, ESkain &scanner, EMesh &mesh, qint64 deckBytes)
        : m_reader(reader), m_scanner(scanner), m_mesh(mesh), m_deckBytes(deckBytes)
    {
    }

    bool readNodes(qint64 keywordRow);
    bool readElements(qint64 keywordRow);

private:
    bool formatError(const char *what, const char *kind)
    {
        m_reader.m_failure = Failure::Format;
        m_reader.m_row = m_scanner.row();
        m_reader.m_column = m_scanner.column();
        m_reader.m_error = QStringLiteral("Format Error: %1 must be %2(Row:%3, Col:%4)")
                               .arg(QLatin1String(what), QLatin1String(kind))
                               .arg(m_reader.m_row)
                               .arg(m_reader.m_column);
        return false;
    }
    // A header's count, to make room for, as far as the deck's bytes can hold such
    // records (a field takes at least two bytes): a count gone wrong costs no memory.
    qint64 fitting(qint64 count, int fields) const { return std::min(count, m_deckBytes / (2 * qint64(fields))); }
    bool mustBeInteger(const char *what) { return formatError(what, "integer"); }
    bool mustBeReal(const char *what) { return formatError(what, "real"); }
    bool isCancelled(qint64 record)
    {
        if (record % CancelStride != 0 || !m_reader.m_cancelFlag
            || !m_reader.m_cancelFlag->load(std::memory_order_relaxed))
            return false;
        m_reader.m_failure = Failure::Cancelled;
        m_reader.m_error = QStringLiteral("Cancelled by user!");
        return true;
    }
    void finishLine()
    {
        char line[LineSize];
        m_scanner.readLine(line, LineSize);
    }
    // The header's count, where it gives one; 0 and less: the records end at the
    // first line that is not one.
    static qint64 announced(int count) { return count > 0 ? count : -1; }
    // Records after the count that the header gives: the importer reads past them.
    void noteSurplus(qint64 row, qint64 keywordRow, const char *block, qint64 count, qint64 surplus, const char *what)
    {
        const bool one = surplus == 1;
        m_reader.m_surplus << QStringLiteral("line %1: the %2 block of line %3 announces %4 %5; %6 more %7 %8 it "
                                             "and %9 left out, as the importer leaves %10")
                                  .arg(row)
                                  .arg(QLatin1String(block))
                                  .arg(keywordRow)
                                  .arg(count)
                                  .arg(QLatin1String(what))
                                  .arg(surplus)
                                  .arg(QLatin1String(one ? "record" : "records"))
                                  .arg(QLatin1String(one ? "follows" : "follow"))
                                  .arg(QLatin1String(one ? "was" : "were"))
                                  .arg(QLatin1String(one ? "it" : "them"));
    }
    bool readElement(int id, int type);
    EMesh::CellBlock &blockOf(const EElementType &type);

    EMeshReader &m_reader;
    ESkain &m_scanner;
    EMesh &m_mesh;
    qint64 m_deckBytes;
    // The type of the last record and its block: blocks mostly hold one type.
    const EElementType *m_lastType = nullptr;
    EMesh::CellBlock *m_lastBlock = nullptr;
    // Records that the header of the block being read announces, until its first cell is stored.
    qint64 m_reserve = 0;
};

bool EMeshReader::Blocks::readNodes(qint64 keywordRow)
{
    int dimension = 0;
    if (!m_scanner.getLong(&dimension))
        return mustBeInteger("Node dimension");
    int header = 0;
    if (!m_scanner.getLong(&header))
        return mustBeInteger("Node number");
    finishLine();
    const qint64 count = announced(header);
    if (count > 0) {
        const size_t room = size_t(fitting(count, 4));
        m_mesh.nodeIds.reserve(m_mesh.nodeIds.size() + room);
        m_mesh.coordinates.reserve(m_mesh.coordinates.size() + 3 * room);
    }

    for (qint64 i = 0; count < 0 || i < count; ++i) {
        if (isCancelled(i))
            return false;
        int id = 0;
        if (!m_scanner.getLong(&id)) {
            if (count < 0)
                return true;
            return mustBeInteger("Node ID");
        }
        double x = 0.0;
        if (!m_scanner.getReal(&x))
            return mustBeReal("Node X coordinate");
        double y = 0.0;
        if (!m_scanner.getReal(&y))
            return mustBeReal("Node Y coordinate");
        double z = 0.0;
        if (!m_scanner.getReal(&z))
            return mustBeReal("Node Z coordinate");
        finishLine();
        m_mesh.nodeIds.push_back(id);
        m_mesh.coordinates.insert(m_mesh.coordinates.end(), {x, y, z});
    }

    const qint64 surplusRow = m_scanner.row();
    qint64 surplus = 0;
    int id = 0;
    while (m_scanner.getLong(&id)) {
        finishLine();
        ++surplus;
    }
    if (surplus > 0)
        noteSurplus(surplusRow, keywordRow, "COORDINATES", count, surplus, count == 1 ? "node" : "nodes");
    return true;
}

bool EMeshReader::Blocks::readElements(qint64 keywordRow)
{
    int header = 0;
    if (!m_scanner.getLong(&header))
        return mustBeInteger("Element number");
    finishLine();
    const qint64 count = announced(header);
    // Blocks mostly hold one type: room for all their records in the first one's cells.
    m_reserve = std::max<qint64>(count, 0);
    m_lastType = nullptr;

    for (qint64 i = 0; count < 0 || i < count; ++i) {
        if (isCancelled(i))
            return false;
        int id = 0;
        if (!m_scanner.getLong(&id)) {
            if (count < 0)
                return true;
            return mustBeInteger("Element ID");
        }
        int type = 0;
        if (!m_scanner.getLong(&type)) {
            if (count < 0)
                return true;
            return mustBeInteger("Element Type");
        }
        if (!readElement(id, type))
            return false;
    }

    const qint64 surplusRow = m_scanner.row();
    qint64 surplus = 0;
    int id = 0;
    int type = 0;
    while (m_scanner.getLong(&id) && m_scanner.getLong(&type)) {
        MarcDialect::passRecordRest(m_scanner, type);
        ++surplus;
    }
    if (surplus > 0)
        noteSurplus(surplusRow, keywordRow, "CONNECTIVITY", count, surplus, count == 1 ? "element" : "elements");
    return true;
}

bool EMeshReader::Blocks::readElement(int id, int marcType)
{
    const EElementType *type =
        m_lastType && m_lastType->marcType == marcType ? m_lastType : EElementTable::find(marcType);
    if (!type) {
        ++m_mesh.leftOutByType[marcType];
        m_scanner.skipRecord();
        return true;
    }
    int nodes[EElementType::MaxNodes];
    int fieldsOnLine = 2;
    for (int n = 0; n < type->recordNodes; ++n) {
        if (!m_scanner.getLong(&nodes[n])) {
            // A full line goes on in the next one; a shorter one ends the record short.
            if (fieldsOnLine < MarcDialect::FieldsOfAContinuedLine)
                return mustBeInteger("Element Node");
            finishLine();
            fieldsOnLine = 0;
            if (!m_scanner.getLong(&nodes[n]))
                return mustBeInteger("Element Node");
        }
        ++fieldsOnLine;
    }
    MarcDialect::passRecordRest(m_scanner, marcType);

    if (type != m_lastType) {
        m_lastBlock = &blockOf(*type);
        m_lastType = type;
        if (m_reserve > 0) {
            const size_t cells = m_lastBlock->elementIds.size() + size_t(fitting(m_reserve, 2 + type->recordNodes));
            m_lastBlock->nodes.reserve(cells * size_t(type->cellNodes));
            m_lastBlock->elementIds.reserve(cells);
            m_lastBlock->marcTypes.reserve(cells);
            m_reserve = 0;
        }
    }
    EMesh::CellBlock &block = *m_lastBlock;
    for (int c = 0; c < type->cellNodes; ++c)
        block.nodes.push_back(nodes[type->vtkOrder[c]]);
    block.elementIds.push_back(id);
    block.marcTypes.push_back(marcType);
    return true;
}

EMesh::CellBlock &EMeshReader::Blocks::blockOf(const EElementType &type)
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
    m_surplus.clear();

    const QByteArray fileName = decodeString(deckName);
    ESkain scanner;
    if (!scanner.open(fileName.constData(), true, 256)) {
        m_failure = Failure::Open;
        m_openError = EDeckFile::check(fileName.constData());
        m_error = QStringLiteral("Can not open data file: %1").arg(deckName);
        return false;
    }
    struct stat status;
    const qint64 deckBytes = ::stat(fileName.constData(), &status) == 0 ? qint64(status.st_size) : 0;
    Blocks blocks(*this, scanner, *mesh, deckBytes);
    ESetLines sets;
    auto setError = [&] {
        m_failure = Failure::Format;
        m_error = sets.errorString();
        m_row = int(std::min<qint64>(sets.row(), INT_MAX));
        m_column = sets.column();
        return false;
    };
    std::vector<char> buffer(OtherLineBytes + 2);
    char *line = buffer.data();
    bool read = true;
    qint64 lines = 0;
    try {
        for (int size; read && (size = scanner.readLine(line, OtherLineBytes + 2)) >= 0;) {
            if (m_cancelFlag && ++lines % CancelStride == 0 && m_cancelFlag->load(std::memory_order_relaxed)) {
                m_failure = Failure::Cancelled;
                m_error = QStringLiteral("Cancelled by user!");
                return false;
            }
            // readLine left the scanner at the start of the line after this one.
            const qint64 row = scanner.row() - 1;
            if (m_readSets) {
                const ESetLines::Taken taken = sets.line(line, size, row, size > OtherLineBytes);
                if (taken == ESetLines::Taken::Error)
                    return setError();
                if (taken == ESetLines::Taken::Yes)
                    continue;
            }
            const Keyword keyword = keywordOf(line, size);
            if (keyword != Keyword::None && !sets.end())
                return setError();
            switch (keyword) {
            case Keyword::Nodes: read = blocks.readNodes(row); break;
            case Keyword::Elements: read = blocks.readElements(row); break;
            case Keyword::None: break;
            }
        }
        if (read && !sets.end())
            return setError();
        mesh->sets = std::move(sets.sets());
    } catch (const std::bad_alloc &) {
        // The mesh grows with the deck: one that does not fit is a failure, not the end of the process.
        m_failure = Failure::Memory;
        m_error = QStringLiteral("No enough memory!");
        return false;
    }
    if (!read)
        return false;
    if (scanner.readFailed()) {
        m_failure = Failure::Read;
        m_error = QStringLiteral("Can not read data file: %1").arg(deckName);
        return false;
    }
    return true;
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
    lines += m_surplus;
    return lines;
}
