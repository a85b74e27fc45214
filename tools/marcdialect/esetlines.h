#ifndef ESETLINES_H
#define ESETLINES_H

#include <emesh.h>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

// The named sets of a deck from its lines, one line at a time, as they come
// between the blocks: a keyword line `define KIND set NAME` (KIND `element`,
// `node`, `facemt` or `edgemt`, in any letter case), then lines of items, each
// going on in the next while its last field is `c`. An item is an ID, or for
// faces and edges `E:F` (element E, face or edge F); `A to B` is every ID from A
// to B. Fields are separated by blanks, tabs or commas. The IDs are kept as the
// deck gives them, ranges as ranges: what they name is looked up once the whole
// mesh is read. Knows nothing of files: the lines are handed in.
class ESetLines
{
public:
    enum class Taken {
        No,   // not a set line: the line is the caller's
        Yes,  // a set line, read
        Error // a set line that cannot be read: errorString() says why
    };

    // Offers the next line between blocks (its line end and trailing blanks gone,
    // whole), at its 1-based row.
    Taken line(const char *text, int size, qint64 row);
    // Whether line() would take this line, or fail on it: a define line, or any
    // line while a set is open. For a caller that reads long lines whole only then.
    bool wants(const char *text, int size) const;
    // A line that is no set line follows (a keyword line, the end of the deck):
    // an open set ends before it. False when that leaves a range without its end.
    bool end();

    // The sets read so far, in the deck's order.
    std::vector<EMesh::Set> &sets() { return m_sets; }

    // "Format Error: Set range 64 to 1 runs backwards(Row:3, Col:25)"
    QString errorString() const { return m_error; }
    qint64 row() const { return m_row; }
    int column() const { return m_column; }

private:
    enum class State {
        Between, // no set open
        Items    // after a define line, or a line of items that ended in `c`
    };

    Taken header(const char *text, int size, qint64 row);
    bool items(const char *text, int size, qint64 row);
    bool item(const char *field, int length, int column, qint64 row);
    bool fail(const QString &what, qint64 row, int column);
    Taken refuse(const QString &what, qint64 row, int column);

    State m_state = State::Between;
    std::vector<EMesh::Set> m_sets;
    // The define line of each name, by kind: a name defined twice is an error.
    QHash<QByteArray, qint64> m_rows[4];
    // An item waiting for the rest of its range: `A` or `A to`.
    bool m_pending = false;
    bool m_pendingTo = false;
    qint32 m_pendingId = 0;
    qint32 m_pendingSide = 0;
    qint64 m_pendingRow = 0;
    int m_pendingColumn = 0;

    QString m_error;
    qint64 m_row = 0;
    int m_column = 0;
};

#endif // ESETLINES_H
