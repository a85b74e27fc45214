#ifndef EMESHEXPORT_H
#define EMESHEXPORT_H

#include <esetchoice.h>

#include <QString>

class EConsoleReporter;
struct EMesh;

#include <atomic>
#include <functional>

class QElapsedTimer;

// The whole mesh of a deck for --mesh: read by the mesh reader, whatever the
// deck's name and dialect, and written as VTK XML or, for a name ending in
// ".vtk", as legacy VTK. Tells what it read, what the mesh leaves out and
// every failure on stderr.
class EMeshExport
{
public:
    // Refused: --sets names a set that the deck lacks.
    enum class Result { Written, Failed, Cancelled, Refused };

    // `reporter` (may be null) draws the progress lines of the read of the deck,
    // `deckSize` bytes, and of the writing.
    EMeshExport(const QString &deckName, const QString &meshFileName, bool quiet, EConsoleReporter *reporter = nullptr,
                qint64 deckSize = 0);

    // Which element and node sets the file carries as arrays (by default the first 64).
    void setSets(const ESetChoice &sets) { m_sets = sets; }

    // `written` tells what was written, unless quiet: the file, its size, the
    // time since the mesh began to be written.
    Result write(const std::atomic<bool> &cancelFlag,
                 const std::function<void(const QString &fileName, qint64 bytes, const QElapsedTimer &timer)> &written);
    // Whether the mesh leaves out something of the deck (types not in the element
    // table, records past a header's count, elements naming missing nodes, set
    // members naming nothing of the mesh).
    bool leftOut() const { return m_leftOut; }

private:
    Result writeGrid(EMesh &&mesh, const std::atomic<bool> &cancelFlag,
                     const std::function<void(const QString &, qint64, const QElapsedTimer &)> &written);

    QString m_deckName;
    QString m_meshFileName;
    bool m_quiet;
    EConsoleReporter *m_reporter;
    qint64 m_deckSize;
    bool m_leftOut = false;
    ESetChoice m_sets;
};

#endif // EMESHEXPORT_H
