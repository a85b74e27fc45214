#ifndef EDECKEDITS_H
#define EDECKEDITS_H

#include "sharedtools_global.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

// A deck read through a few edits, without a copy: a piece table of the deck's
// own bytes and the bytes that replace some of its spans (a keyword line, a
// header's count) or leave them out (a comment line the importer could not pass
// over). The scanner reads a deck that a host has bound to edits (EEditedDeck)
// through them, its workers too, and counts its rows as the deck's own: the
// lines left out are added back to the rows it reports.
class SHAREDTOOLS_EXPORT EDeckEdits
{
public:
    struct Edit {
        qint64 offset;          // of the span in the deck
        qint64 size;            // of the deck's bytes it replaces
        QByteArray replacement; // read instead; empty: the span is left out
        qint64 linesLeftOut;    // whole lines of the deck that the edit takes out
    };

    // `edits` in any order, not overlapping, inside the deck's `deckSize` bytes.
    EDeckEdits(qint64 deckSize, std::vector<Edit> edits);

    qint64 deckSize() const { return m_deckSize; }
    // The size of the deck as read through the edits.
    qint64 size() const { return m_size; }
    // In deck order.
    const std::vector<Edit> &edits() const { return m_edits; }
    bool isEmpty() const { return m_edits.empty(); }

    // The longest run of the edited deck from `offset` that lies in one piece:
    // the deck's bytes from `deckOffset` (bytes null) or the bytes of an edit.
    struct Piece {
        const char *bytes;
        qint64 deckOffset;
        qint64 size; // 0 at the end
    };
    Piece pieceAt(qint64 offset) const;

    // Reads `bytes` bytes of the edited deck at `offset` from the deck's
    // descriptor `fd`, as pread(2) does: fewer at the end, -1 with errno on a
    // failed read (EINTR retried). Safe from several threads at once.
    qint64 read(int fd, char *into, qint64 bytes, qint64 offset) const;

    // The lines of the deck that the edits leave out before the line that
    // starts at `offset` of the edited deck: its row in the deck is the
    // scanner's row plus these.
    qint64 linesLeftOutBefore(qint64 offset) const;

    // The edits bound to this name by a living EEditedDeck, or null.
    static std::shared_ptr<const EDeckEdits> boundTo(const char *fileName);

private:
    struct Run {
        qint64 start;      // in the edited deck
        qint64 deckOffset; // -1: the bytes of edit `edit`
        int edit;
        qint64 linesLeftOut; // by the edits before this run, all together
    };
    qint64 m_deckSize;
    qint64 m_size = 0;
    qint64 m_linesLeftOut = 0;
    std::vector<Edit> m_edits;
    std::vector<Run> m_runs;
};

// A deck opened by the host and bound to edits while this lives: the scanner,
// opened by fileName() ("/proc/self/fd/N", the descriptor opened here), reads
// the deck through the edits. Nothing is written anywhere.
class SHAREDTOOLS_EXPORT EEditedDeck
{
public:
    // Opens `deckFile` as EDeckFile::open does; the deck's size must still be
    // the one the edits were made for (else openError() is ESTALE).
    EEditedDeck(const QByteArray &deckFile, std::shared_ptr<const EDeckEdits> edits);
    ~EEditedDeck();
    EEditedDeck(const EEditedDeck &) = delete;
    EEditedDeck &operator=(const EEditedDeck &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // errno or EDeckFile::NotRegular when the deck could not be opened; else 0.
    int openError() const { return m_openError; }
    QString fileName() const { return QString::fromLatin1(m_name); }

private:
    int m_fd = -1;
    int m_openError = 0;
    QByteArray m_name;
};

#endif // EDECKEDITS_H
