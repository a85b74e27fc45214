#ifndef EMESHREADER_H
#define EMESHREADER_H

#include "emesh.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Reads the whole mesh of a deck, in the importer's dialect or as pre-processors
// write it, through the importer's own scanner: every node of every coordinates
// block, and every element of every connectivity block whose type the element
// table holds, as that type's VTK cell, and the deck's named sets (ESetLines).
// Keyword lines count in any letter case.
// A deck walk (EDeckWalk, Tools) with a handler of its own: `$` comment and
// blank lines inside a block are passed over, a block's records end at the first
// line that is none of them, and where its header gives a count above 0, that
// many are taken, as the importer takes them. Memory grows with the mesh, not
// with the deck.
class EMeshReader
{
public:
    // Empty: the file holds no line at all ("deck.dat holds no line to read", as the import says).
    enum class Failure { None, Open, Read, Format, Memory, Cancelled, Empty };

    // Stops between records once the flag is set (null: never).
    explicit EMeshReader(const std::atomic<bool> *cancelled = nullptr);

    // Whether the deck's sets are read into the mesh (by default they are); when
    // not, their lines are passed over as other lines between blocks are.
    void setReadSets(bool readSets);

    // False when the deck cannot be opened or read, holds a record the reader
    // cannot read, the mesh does not fit in memory, or on cancel; the mesh then
    // holds what was read before.
    bool read(const QString &deckName, EMesh *mesh);
    // Called on the reading thread as the deck is read: the bytes read so far
    // and the deck's size (EDeckWalk::Progress), every few thousand records.
    void setProgress(std::function<void(qint64 bytesRead, qint64 deckBytes)> progress)
    {
        m_progress = std::move(progress);
    }

    Failure failure() const { return m_failure; }
    // The importer's words for the failure: "Format Error: Node ID must be
    // integer(Row:4, Col:1)", "Can not open data file: deck.dat", "deck.dat: No
    // enough memory!" (the importer's text names no file).
    QString errorString() const { return m_error; }
    // For a deck that cannot be opened: errno, or EDeckFile::NotRegular; else 0.
    int openError() const { return m_openError; }
    // Where a format error stands (1-based), else 0.
    int row() const { return m_row; }
    int column() const { return m_column; }
    // The failure as the tools show it: "deck.dat:4:5: error: Format Error: ..."
    // (the editors' convention), "error: Can not open data file: deck.dat (No
    // such file or directory)" with the system's reason, "error: ..." for the
    // rest; empty without a failure and after a cancel.
    QString message(const QString &deckName) const;

    // One line for each thing of the deck that the mesh leaves out or finds
    // amiss: the types that are not in the element table, by type; records that
    // follow a block beyond the count its header gives, or missing before it;
    // node and element IDs that occur more than once; records of more nodes than
    // their type takes (in the words of the import's account, EAccountLines);
    // for a deck of which nothing was read, the import's hint on lone "\r" line
    // ends or on a deck without keyword lines.
    QStringList account(const EMesh &mesh) const;

private:
    const std::atomic<bool> *m_cancelFlag;
    bool m_readSets = true;
    std::function<void(qint64, qint64)> m_progress;
    Failure m_failure = Failure::None;
    QString m_error;
    int m_openError = 0;
    int m_row = 0;
    int m_column = 0;
    QStringList m_notes;
    qint64 m_longRecords = 0;
    int m_firstLongRecord = 0;
    QString m_hint;
};

#endif // EMESHREADER_H
