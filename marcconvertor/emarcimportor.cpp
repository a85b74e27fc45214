#include "emarcimportor.h"

#include <decodestring.h>
#include <ebrick8element.h>
#include <eproject.h>

#include <cstring>

namespace {

// Every readLine call of the importer passes a buffer of this size.
constexpr int LineBufferSize = 512;
constexpr int TetrahedronType = 134;
constexpr int TetrahedronTypeCode = 80600;

// Only the low 31 bits of an ID fit beside the record's flag bit; bit 31 of the
// word stays the record's flag.
template <typename Record>
void setRecordId(Record &record, int id)
{
    record.id = static_cast<quint32>(id) & 0x7FFFFFFFu;
}

// A keyword line holds the keyword and nothing else. The length that readLine
// delivered counts too: a NUL byte inside a line must not make "COORDINATES\0..."
// read as the keyword.
template <size_t Size>
bool isKeywordLine(const char *line, int length, const char (&keyword)[Size])
{
    return length == int(Size - 1) && std::memcmp(line, keyword, Size) == 0;
}

} // namespace

EMarcImportor::EMarcImportor(EIPlugin *plugin) : EIDataImportor(plugin)
{
}

EMarcImportor::~EMarcImportor() = default;

const QString &EMarcImportor::errorMessage()
{
    return errorText;
}

bool EMarcImportor::importData(const QString &fileName)
{
    if (!scanner.open(decodeString(fileName).constData(), true, 256)) {
        errorText = tr("Can not open data file: %1").arg(fileName);
        return false;
    }

    bool result = false;
    char line[LineBufferSize];
    for (;;) {
        const int length = scanner.readLine(line, LineBufferSize);
        if (length < 0)
            break;
        if (isCancelled())
            break;
        if (isKeywordLine(line, length, "CONNECTIVITY"))
            result = importElements();
        else if (isKeywordLine(line, length, "COORDINATES"))
            result = importNodes();
        else {
            result = true;
            continue;
        }
        if (!result)
            break;
    }
    // A read that failed ends the file early: whatever the block readers made
    // of it, the import is not complete.
    const bool readFailed = scanner.readFailed();
    scanner.close();

    if (isCancelled()) {
        errorText = tr("Cancelled by user!");
        return false;
    }
    if (readFailed) {
        errorText = tr("Can not read data file: %1").arg(fileName);
        return false;
    }
    return result;
}

bool EMarcImportor::importNodes()
{
    EProjectNode node;
    char line[LineBufferSize];

    setStatusText(tr("Importing node data  ... "));

    int dimension = 0;
    if (!scanner.getLong(&dimension))
        return mustBeInteger(tr("Node dimension"));
    int count = 0;
    if (!scanner.getLong(&count))
        return mustBeInteger(tr("Node number"));
    scanner.readLine(line, LineBufferSize);

    EProjectNodeStore &store = project->nodeStore;
    for (int i = 0; i < count; ++i) {
        if (isCancelled())
            return false;
        int id = 0;
        if (!scanner.getLong(&id))
            return mustBeInteger(tr("Node ID"));
        // Each coordinate is placed as soon as it is read: kept for the end, the
        // three were spilled one by one and read back two at a time, a read
        // that waits for both writes to reach the cache.
        if (!scanner.getReal(&node.x))
            return mustBeReal(tr("Node X coordinate"));
        if (!scanner.getReal(&node.y))
            return mustBeReal(tr("Node Y coordinate"));
        if (!scanner.getReal(&node.z))
            return mustBeReal(tr("Node Z coordinate"));
        scanner.readLine(line, LineBufferSize);

        node.marker = 0;
        setRecordId(node, id);
        if (store.append(&node) <= 0)
            return noEnoughMemory();
    }

    if (isCancelled())
        return false;
    appendDataItemInfo(tr("Node Data"), count);
    return true;
}

bool EMarcImportor::importElements()
{
    EBrick8Element brick;
    char line[LineBufferSize];

    setStatusText(tr("Importing element data  ... "));

    int count = 0;
    if (!scanner.getLong(&count))
        return mustBeInteger(tr("Element number"));
    scanner.readLine(line, LineBufferSize);

    for (int i = 0; i < count; ++i) {
        if (isCancelled())
            return false;
        int id = 0;
        if (!scanner.getLong(&id))
            return mustBeInteger(tr("Element ID"));
        int type = 0;
        if (!scanner.getLong(&type))
            return mustBeInteger(tr("Element Type"));
        if (type != TetrahedronType) {
            scanner.skipRecord();
            continue;
        }

        setRecordId(brick, id);
        brick.typeCode = TetrahedronTypeCode;
        // Each corner is placed before the next is read: a failing read leaves
        // the corners before it in the record. Unrolled, so that each corner's
        // slots are constants.
#pragma GCC unroll 4
        for (int corner = 0; corner < EBrick8Element::TetraCornerCount; ++corner) {
            int nodeId = 0;
            if (!scanner.getLong(&nodeId))
                return mustBeInteger(tr("Element Node"));
            brick.setTetraCorner(corner, nodeId);
        }
        scanner.readLine(line, LineBufferSize);

        EProjectElementStore *store = project->elementManager.manager(EBrick8Element::Kind);
        if (!store)
            return noEnoughMemory();
        if (store->append(&brick) <= 0)
            return noEnoughMemory();
    }

    if (isCancelled())
        return false;
    appendDataItemInfo(tr("Element Data"), count);
    return true;
}

bool EMarcImportor::formatError(const QString &message)
{
    const int row = scanner.row();
    const int column = scanner.column();
    errorText = tr("Format Error: %1(Row:%2, Col:%3)").arg(message).arg(row).arg(column);
    return false;
}

bool EMarcImportor::mustBeInteger(const QString &what)
{
    return formatError(tr("%1 must be integer").arg(what));
}

bool EMarcImportor::mustBeReal(const QString &what)
{
    return formatError(tr("%1 must be real").arg(what));
}

bool EMarcImportor::noEnoughMemory()
{
    errorText = tr("No enough memory!");
    return false;
}
