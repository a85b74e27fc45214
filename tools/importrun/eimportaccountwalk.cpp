#include "eimportaccount.h"

#include <edeckwalk.h>
#include <marcdialect.h>
#include <numberbytes.h>

#include <cstring>
#include <optional>

// The account's walks of the deck: the records passed over, and the block whose
// records ran out.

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
