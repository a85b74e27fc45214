/*
 * Reads set definitions with a two-state machine fed one line per call. Between sets, line()
 * passes a define line to header(), which checks it and appends an empty set; while that set is
 * open, item lines go through items() to item(), field by field. An ID cannot be stored when it is
 * read, since a `to` may follow, so it waits in the m_pending members, even across lines, until
 * the next item or end() settles what it was. The caller has to call end() before a keyword line
 * and after the last line, or an ID still waiting is not stored.
 */
#include "esetlines.h"
#include "marcdialect.h"

#include <numberbytes.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <limits>

namespace {

using Kind = EMesh::Set::Kind;
using NumberBytes::isDigit;
using NumberBytes::isSeparator;

// The fields of a line: separators around and between them passed over.
struct Field {
    // Points into the caller's line and has no terminating null, so it is used with length and
    // only while that line's buffer lives.
    const char *text;
    int length;
    int column; // 1-based
};

std::vector<Field> fieldsOf(const char *text, int size)
{
    std::vector<Field> fields;
    for (int i = 0; i < size;) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        const int start = i;
        while (i < size && !isSeparator(text[i]))
            ++i;
        fields.push_back(Field{text + start, i - start, start + 1});
    }
    return fields;
}

// Whether a field starts as an item does: a digit, or a sign and a digit.
bool looksLikeItem(const Field &field)
{
    // Only the start is judged: `12x` counts as an item and is then refused by item() with an
    // error, while `x12` ends the set.
    const char *text = field.text;
    if (field.length > 0 && (text[0] == '+' || text[0] == '-'))
        return field.length > 1 && isDigit(text[1]);
    return field.length > 0 && isDigit(text[0]);
}

enum class Number { Ok, NotANumber, TooLarge };

// A whole field as a signed decimal integer of 32 bits.
Number integerOf(const char *text, int length, qint32 *value)
{
    const char *c = text;
    const char *end = text + length;
    const bool negative = c < end && *c == '-';
    if (c < end && (*c == '+' || *c == '-'))
        ++c;
    // An empty text or a lone sign is no number; this also catches a missing half of a pair, as in
    // `12:`.
    if (c == end)
        return Number::NotANumber;
    qint64 wide = 0;
    for (; c < end; ++c) {
        if (!isDigit(*c))
            return Number::NotANumber;
        // Past 32 bits already: the rest need only be digits.
        if (wide <= qint64(1) << 32)
            wide = 10 * wide + (*c - '0');
    }
    // The sign is applied before the range check because the negative side reaches one further:
    // -2147483648 is accepted, 2147483648 is too large.
    if (negative)
        wide = -wide;
    if (wide > std::numeric_limits<qint32>::max() || wide < std::numeric_limits<qint32>::min())
        return Number::TooLarge;
    *value = qint32(wide);
    return Number::Ok;
}

// Every byte printable (no blank, no control byte) and the whole valid UTF-8.
bool isPrintableText(const QByteArray &name)
{
    // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
    // negative there and count as control bytes.
    for (const char c : name) {
        if (uchar(c) <= 0x20 || uchar(c) == 0x7f)
            return false;
    }
    // Decoding puts replacement characters in place of invalid bytes, so such a name does not come
    // back the same.
    return QString::fromUtf8(name).toUtf8() == name;
}

} // namespace

ESetLines::Taken ESetLines::refuse(const QString &what, qint64 row, int column)
{
    fail(what, row, column);
    return Taken::Error;
}

// Returns false so that callers can fail and return in one statement. The mesh reader tells a set
// error from an error of the walk by this text being non-empty.
bool ESetLines::fail(const QString &what, qint64 row, int column)
{
    m_row = row;
    m_column = column;
    m_error = QStringLiteral("Format Error: %1(Row:%2, Col:%3)").arg(what).arg(row).arg(column);
    return false;
}

ESetLines::Taken ESetLines::line(const char *text, int size, qint64 row)
{
    int start = 0;
    while (start < size && isSeparator(text[start]))
        ++start;
    if (m_state == State::Items) {
        // Comment lines among a set's lines say nothing of it.
        if (start < size && text[start] == '$')
            return Taken::Yes;
        // A line that does not start with an item ends the set (one of no items
        // after its define line) and is not the set's; a blank line is a line of no items.
        int firstEnd = start;
        while (firstEnd < size && !isSeparator(text[firstEnd]))
            ++firstEnd;
        if (start < size && !looksLikeItem(Field{text + start, firstEnd - start, start + 1})) {
            if (!end())
                return Taken::Error;
            // end() has put the state back to Between, so this second call goes no deeper: the
            // line either opens a new set or is the caller's.
            return line(text, size, row);
        }
        return items(text, size, row) ? Taken::Yes : Taken::Error;
    }
    // `define`, in any letter case, as the line's first field.
    const int wordEnd = start + 6;
    if (wordEnd > size || !MarcDialect::equalsInAnyCase(text + start, text + start + 6, "define")
        || (wordEnd < size && !isSeparator(text[wordEnd])))
        return Taken::No;
    return header(text, size, row);
}

bool ESetLines::wants(const char *text, int size) const
{
    int start = 0;
    while (start < size && isSeparator(text[start]))
        ++start;
    // Has to agree with the tests in line(): a long line that is not wanted here is handed over as
    // the walk's buffer cut it.
    return m_state == State::Items
           || (size - start >= 6 && MarcDialect::equalsInAnyCase(text + start, text + start + 6, "define")
               && (size - start == 6 || isSeparator(text[start + 6])));
}

ESetLines::Taken ESetLines::header(const char *text, int size, qint64 row)
{
    const std::vector<Field> fields = fieldsOf(text, size);
    // define KIND set NAME: another define line is not one of a set.
    if (fields.size() < 3 || !MarcDialect::equalsInAnyCase(fields[2].text, fields[2].text + fields[2].length, "set"))
        return Taken::No;
    static const struct {
        const char *word;
        Kind kind;
    } kinds[] = {{"element", Kind::Elements}, {"node", Kind::Nodes}, {"facemt", Kind::Faces}, {"edgemt", Kind::Edges}};
    const Field &kindField = fields[1];
    const auto *found = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto &entry) {
        return MarcDialect::equalsInAnyCase(kindField.text, kindField.text + kindField.length, entry.word);
    });
    if (found == std::end(kinds))
        return Taken::No;
    // The column is the one just past the line's end, where the name would stand: 16 for the 15
    // bytes of `define node set`.
    if (fields.size() < 4)
        return refuse(QStringLiteral("Set name must follow \"set\""), row, size + 1);
    // The name is the rest of the line: a blank inside it is no second field.
    const Field &nameField = fields[3];
    const QByteArray name(nameField.text, int(text + size - nameField.text));
    if (fields.size() > 4)
        return refuse(QStringLiteral("Set name must hold no blank: \"%1\"").arg(QString::fromUtf8(name)), row,
                      nameField.column);
    if (name.contains(':'))
        return refuse(QStringLiteral("Set name must hold no ':': \"%1\"").arg(QString::fromUtf8(name)), row,
                      nameField.column);
    if (!isPrintableText(name))
        return refuse(QStringLiteral("Set name must be printable UTF-8 text"), row, nameField.column);
    // Each kind has its own table, so a node set and an element set may share a name. The kind is
    // the index, so its values must fit the four tables.
    QHash<QByteArray, qint64> &rows = m_rows[int(found->kind)];
    const auto earlier = rows.constFind(name);
    if (earlier != rows.constEnd())
        return refuse(QStringLiteral("Set name %1 must name one %2 set; the first is defined at line %3")
                          .arg(QString::fromUtf8(name), QLatin1String(EMesh::Set::kindName(found->kind)))
                          .arg(earlier.value()),
                      row, nameField.column);
    rows.insert(name, row);

    EMesh::Set set;
    set.kind = found->kind;
    set.name = name;
    set.row = row;
    // The set is appended before the state changes: item() and end() work on m_sets.back() and
    // rely on it being there.
    m_sets.push_back(std::move(set));
    m_state = State::Items;
    return Taken::Yes;
}

bool ESetLines::items(const char *text, int size, qint64 row)
{
    // The last field `c`: the set goes on in the next line.
    int last = size;
    while (last > 0 && isSeparator(text[last - 1]))
        --last;
    // The `c` must be a field of its own: `1 2 c` goes on, while in `1 2c` the letter belongs to
    // an item, which is then refused.
    const bool continues =
        last > 0 && (text[last - 1] == 'c' || text[last - 1] == 'C') && (last == 1 || isSeparator(text[last - 2]));
    if (continues)
        --last;
    for (int i = 0; i < last;) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        const int start = i;
        while (i < last && !isSeparator(text[i]))
            ++i;
        if (!item(text + start, i - start, start + 1, row))
            return false;
    }
    // The set ends with the first line that does not go on.
    return continues || end();
}

bool ESetLines::item(const char *field, int length, int column, qint64 row)
{
    EMesh::Set &set = m_sets.back();
    if (MarcDialect::equalsInAnyCase(field, field + length, "to")) {
        // Refuses a `to` that opens a set or follows another `to` or a finished range: in `1 to 5
        // to 9` nothing is pending after the 5.
        if (!m_pending || m_pendingTo)
            return fail(QStringLiteral("Set range must have an ID before \"to\""), row, column);
        m_pendingTo = true;
        return true;
    }
    qint32 id = 0;
    qint32 side = 0;
    const char *colon = set.hasSides() ? static_cast<const char *>(std::memchr(field, ':', size_t(length))) : nullptr;
    Number number = Number::NotANumber;
    // Faces and edges need the colon. In `12:3` it stands at offset 2, so the ID is 12 and the
    // side 3. For the other kinds no colon is looked for, and `12:3` fails in integerOf().
    if (set.hasSides() == (colon != nullptr)) {
        const int idLength = colon ? int(colon - field) : length;
        number = integerOf(field, idLength, &id);
        if (number == Number::Ok && colon)
            number = integerOf(colon + 1, length - idLength - 1, &side);
    }
    if (number == Number::NotANumber)
        return fail(
            set.hasSides()
                ? QStringLiteral("Set item must be element:%1").arg(QLatin1String(EMesh::Set::kindName(set.kind)))
                : QStringLiteral("Set item must be integer"),
            row, column);
    if (number == Number::TooLarge)
        return fail(QStringLiteral("Set item %1 must lie within 32-bit integers").arg(QLatin1String(field, length)),
                    row, column);
    if (m_pendingTo) {
        // Equal ends pass, so `7 to 7` is a range of one ID.
        if (id < m_pendingId)
            return fail(QStringLiteral("Set range %1 to %2 runs backwards").arg(m_pendingId).arg(id), row, column);
        // Sets without sides have 0 on both ends, so this can fail for faces and edges only.
        if (side != m_pendingSide)
            return fail(QStringLiteral("Set range %1:%2 to %3:%4 must keep its %5 number")
                            .arg(m_pendingId)
                            .arg(m_pendingSide)
                            .arg(id)
                            .arg(side)
                            .arg(QLatin1String(EMesh::Set::kindName(set.kind))),
                        row, column);
        set.ranges.push_back(EMesh::Set::Range{m_pendingId, id, side});
        m_pending = false;
        m_pendingTo = false;
        return true;
    }
    // A new item shows that the one before it stood alone. In `5 8 to 10` the 8 sends 5 to ids,
    // and the 10 then makes the range 8 to 10.
    if (m_pending) {
        set.ids.push_back(m_pendingId);
        if (set.hasSides())
            set.sides.push_back(m_pendingSide);
    }
    m_pending = true;
    m_pendingId = id;
    m_pendingSide = side;
    m_pendingRow = row;
    m_pendingColumn = column;
    return true;
}

bool ESetLines::end()
{
    // Makes a call without an open set harmless, so the reader can call this at every keyword
    // line.
    if (m_state == State::Between)
        return true;
    m_state = State::Between;
    // The position reported is that of the ID before the `to`, since the `to` itself does not
    // update it.
    if (m_pendingTo) {
        m_pending = false;
        m_pendingTo = false;
        return fail(QStringLiteral("Set range must have an ID after \"to\""), m_pendingRow, m_pendingColumn);
    }
    EMesh::Set &set = m_sets.back();
    // The last lone ID has no item after it to store it, so it is stored here. ids and sides grow
    // together, which keeps them matched by index.
    if (m_pending) {
        set.ids.push_back(m_pendingId);
        if (set.hasSides())
            set.sides.push_back(m_pendingSide);
        m_pending = false;
    }
    // A thousand sets keep their items, not the room they grew into.
    set.ids.shrink_to_fit();
    set.sides.shrink_to_fit();
    set.ranges.shrink_to_fit();
    return true;
}
