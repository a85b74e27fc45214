#ifndef EMESHEXPORT_H
#define EMESHEXPORT_H

#include <QString>

#include <atomic>

// The whole mesh of a deck for --mesh: read by the mesh reader, whatever the
// deck's name and dialect, and written as VTK XML or, for a name ending in
// ".vtk", as legacy VTK. Tells what it read, what the mesh leaves out and
// every failure on stderr.
class EMeshExport
{
public:
    enum class Result { Written, Failed, Cancelled };

    EMeshExport(const QString &deckName, const QString &meshFileName, bool quiet);

    Result write(const std::atomic<bool> &cancelFlag);
    // Whether the mesh leaves out something of the deck (types not in the element
    // table, records past a header's count, elements naming missing nodes).
    bool leftOut() const { return m_leftOut; }

private:
    QString m_deckName;
    QString m_meshFileName;
    bool m_quiet;
    bool m_leftOut = false;
};

#endif // EMESHEXPORT_H
