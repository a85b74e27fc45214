/*
 * Reads the whole mesh of a deck and writes it to a VTK file in two stages, with the reasons for
 * stopping printed as they arise. write() runs the reader, turns down set names the deck lacks,
 * prints the summary and then gives the mesh away by move to writeGrid(), which builds the grid
 * and picks the file format. Both stages record losses in m_leftOut, so leftOut() has its answer
 * only once write() has returned. The choice of sets has to be made before write(), since it
 * already decides whether the reader reads sets at all.
 */
#include "emeshexport.h"
#include "econsolereporter.h"

#include <edeckfile.h>
#include <eaccountlines.h>
#include <ecancelpoll.h>
#include <escanwatch.h>
#include <emeshreader.h>
#include <eoutputfile.h>
#include <evtkgrid.h>
#include <evtkwriter.h>
#include <evtuwriter.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <system_error>

namespace {

// "; 30 element sets, 2 node sets", or nothing for a deck without sets.
QString setsSummary(const std::vector<EMesh::Set> &sets)
{
    // Indexed by the numeric value of the set's kind, so the kinds must stay within 0 to 3; a
    // further kind needs a larger array and a higher bound in the loop below.
    qint64 counts[4] = {0, 0, 0, 0};
    for (const EMesh::Set &set : sets)
        ++counts[int(set.kind)];
    QStringList parts;
    for (int kind = 0; kind < 4; ++kind) {
        if (counts[kind] > 0)
            parts << QStringLiteral("%1 %2 %3")
                         .arg(counts[kind])
                         .arg(QLatin1String(EMesh::Set::kindName(EMesh::Set::Kind(kind))))
                         .arg(QLatin1String(counts[kind] == 1 ? "set" : "sets"));
    }
    return parts.isEmpty() ? QString() : QStringLiteral("; ") + parts.join(QLatin1String(", "));
}

// The first names of a long list, and how many more: a note stays a line.
QString someNames(const QStringList &names)
{
    // With 23 names the first 20 are joined and "and 3 more" follows; exactly 20 are still listed
    // in full.
    constexpr int Shown = 20;
    if (names.size() <= Shown)
        return names.join(QLatin1String(", "));
    return QStringLiteral("%1 and %2 more")
        .arg(names.mid(0, Shown).join(QLatin1String(", ")))
        .arg(names.size() - Shown);
}

// Picks by predicate and keeps the order of the deck's sets; a name borne by two matching sets
// appears twice.
template <typename Which>
QStringList setNames(const std::vector<EMesh::Set> &sets, Which which)
{
    QStringList names;
    for (const EMesh::Set &set : sets) {
        if (which(set))
            names << QString::fromUtf8(set.name);
    }
    return names;
}

} // namespace

// The reporter is kept as a plain pointer and not owned, so it has to outlive the calls to
// write(). The deck size serves only as the total for the read's progress line.
EMeshExport::EMeshExport(const QString &deckName, const QString &meshFileName, bool quiet, EConsoleReporter *reporter,
                         qint64 deckSize)
    : m_deckName(deckName), m_meshFileName(meshFileName), m_quiet(quiet), m_reporter(reporter), m_deckSize(deckSize)
{
}

EMeshExport::Result EMeshExport::write(
    const std::atomic<bool> &cancelFlag,
    const std::function<void(const QString &fileName, qint64 bytes, const QElapsedTimer &timer)> &written)
{
    if (!m_quiet)
        EConsoleReporter::printLine(QStringLiteral("Reading the whole mesh of %1  ... ").arg(m_deckName));
    QElapsedTimer timer;
    timer.start();
    EMeshReader reader(&cancelFlag);
    // With no sets asked for, the reader is told to skip them, and the set checks and notes below
    // then have nothing to report on.
    reader.setReadSets(!m_sets.isNone());
    EMesh mesh;
    // The reader's scanner counts its bytes into the thread's watch.
    EScanWatch *const watch = EScanWatch::current();
    if (m_reporter && watch) {
        // The count belongs to the thread, not to this read: without the reset, bytes scanned
        // earlier would be counted towards this deck's progress.
        watch->resetBytesRead();
        m_reporter->startProgress(watch, m_deckSize);
    }
    const bool read = reader.read(m_deckName, &mesh);
    if (m_reporter)
        m_reporter->stopProgress();
    if (!read) {
        // A cancelled read is told apart from a failed one, so that the caller can end with a
        // different exit code.
        if (reader.failure() == EMeshReader::Failure::Cancelled) {
            EConsoleReporter::printLine(reader.errorString());
            return Result::Cancelled;
        }
        EConsoleReporter::printLine(reader.message(m_deckName));
        return Result::Failed;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    // Checked before any output is opened, so a mistyped set name costs the read but leaves an
    // existing mesh file untouched.
    const QList<QByteArray> missing = m_sets.missing(mesh.sets);
    if (!missing.isEmpty()) {
        QStringList names;
        for (const EMesh::Set &set : mesh.sets)
            names << QString::fromUtf8(set.name);
        // Two sets may share a name, for instance one of elements and one of nodes; the message
        // lists it once.
        names.removeDuplicates();
        QStringList asked;
        for (const QByteArray &name : missing)
            asked << QString::fromUtf8(name);
        const QString deck = QFileInfo(m_deckName).fileName();
        EConsoleReporter::printLine(
            QStringLiteral("error: --sets names %1 that %2 does not define: %3 (%4)")
                .arg(QLatin1String(asked.size() == 1 ? "a set" : "sets"), deck, asked.join(QLatin1String(", ")),
                     names.isEmpty() ? QStringLiteral("it defines no set")
                                     : QStringLiteral("its sets: %1").arg(names.join(QLatin1String(", ")))));
        return Result::Refused;
    }

    // An ordered map, so the summary lists the types by ascending number whatever their order in
    // the deck.
    std::map<int, qint64> cellsByType;
    for (const EMesh::CellBlock &block : mesh.blocks) {
        // Counted by runs: a block's cells mostly come in long runs of one type.
        for (auto cell = block.marcTypes.begin(); cell != block.marcTypes.end();) {
            // Types 7, 7, 7, 134 make two map updates, 7 += 3 and 134 += 1, instead of four. A
            // type that comes back later starts a new run and adds to the same entry.
            auto runEnd = cell;
            while (runEnd != block.marcTypes.end() && *runEnd == *cell)
                ++runEnd;
            cellsByType[*cell] += runEnd - cell;
            cell = runEnd;
        }
    }
    if (!m_quiet) {
        QStringList types;
        for (const auto &[type, count] : cellsByType)
            types << QStringLiteral("type %1: %2").arg(type).arg(count);
        const qint64 cells = mesh.cellCount();
        QString summary =
            QStringLiteral("Mesh of %1: %2 and %3")
                .arg(QFileInfo(m_deckName).fileName(), EAccountLines::counted(mesh.nodeCount(), "node", "nodes"),
                     EAccountLines::counted(cells, "cell", "cells"));
        if (!types.isEmpty())
            summary += QStringLiteral(" (%1)").arg(types.join(QLatin1String(", ")));
        summary += setsSummary(mesh.sets);
        EConsoleReporter::printLine(summary + QStringLiteral(", read in %1 s").arg(seconds, 0, 'f', 3));
        const QStringList empty = setNames(mesh.sets, [](const EMesh::Set &set) { return set.isEmpty(); });
        if (!empty.isEmpty())
            EConsoleReporter::printLine(
                empty.size() == 1
                    ? QStringLiteral("note: the set %1 holds no items").arg(empty.constFirst())
                    : QStringLiteral("note: %1 sets hold no items: %2").arg(empty.size()).arg(someNames(empty)));
        if (mesh.nodeCount() == 0 && mesh.cellCount() == 0 && !mesh.sets.empty())
            EConsoleReporter::printLine(
                QStringLiteral("note: %1 holds sets and no mesh: no coordinates or connectivity block")
                    .arg(QFileInfo(m_deckName).fileName()));
    }
    // Shown under --quiet too: the file lacks what the deck holds.
    const QStringList account = reader.account(mesh);
    for (const QString &line : account)
        EConsoleReporter::printLine(line);
    // Assigned rather than or-ed, so a second write() starts afresh; writeGrid() afterwards only
    // ever raises the flag.
    m_leftOut = !account.isEmpty();

    // Memory that runs short is a failure with the system's reason, never the
    // end of the process; the output is left as it was.
    QString error;
    try {
        // The mesh is given away here, so everything that reads it, the summary and the reader's
        // account included, has to come before this call.
        return writeGrid(std::move(mesh), cancelFlag, written);
    } catch (const std::bad_alloc &) {
        // bad_alloc carries no system error code, so ENOMEM supplies the reason text.
        error = EOutputFile::writeError(m_meshFileName, EDeckFile::reason(ENOMEM));
    } catch (const std::system_error &systemError) {
        error = EOutputFile::writeError(m_meshFileName, QString::fromLocal8Bit(systemError.code().message().c_str()));
    }
    EConsoleReporter::printLine(QStringLiteral("error: ") + error);
    return Result::Failed;
}

EMeshExport::Result
EMeshExport::writeGrid(EMesh &&mesh, const std::atomic<bool> &cancelFlag,
                       const std::function<void(const QString &, qint64, const QElapsedTimer &)> &written)
{
    // A new timer: the time handed to `written` covers building the grid and writing it, not
    // reading the deck.
    QElapsedTimer timer;
    timer.start();
    if (m_reporter)
        m_reporter->startProgress(nullptr, 0, QStringLiteral("Building the cells of %1  ... ").arg(m_meshFileName));
    // The sets the file leaves out, said before the mesh is taken over.
    const std::vector<bool> chosen = m_sets.chosen(mesh.sets);
    QStringList notWritten;
    QStringList sides;
    // Sets with sides are listed apart, whether chosen or not. Others count as not written only
    // under the default choice; sets passed over by an explicit --sets are what the user asked for
    // and get no note.
    for (size_t s = 0; s < mesh.sets.size(); ++s) {
        if (mesh.sets[s].hasSides())
            sides << QString::fromUtf8(mesh.sets[s].name);
        else if (!chosen[s] && m_sets.isFirst())
            notWritten << QString::fromUtf8(mesh.sets[s].name);
    }
    // mesh.sets must not be read past this point; the notes further down use the names copied
    // above.
    EVtkGrid grid = EVtkGrid::fromMesh(std::move(mesh), &cancelFlag, m_sets);
    if (m_reporter)
        m_reporter->stopProgress();
    // Tested before a writer is created, so a grid whose building was interrupted never reaches
    // the output file.
    if (grid.cancelled) {
        EConsoleReporter::printLine(ECancelPoll::cancelledText());
        return Result::Cancelled;
    }
    grid.addVertexCellsIfNoCells();
    bool done = false;
    qint64 bytes = 0;
    QString error;
    EScanWatch progress;
    if (m_reporter)
        m_reporter->startProgress(&progress, 0, EConsoleReporter::writingText(m_meshFileName));
    // Only the ending decides, in either case: "a.VTK" gives the legacy format, and any other name
    // gives XML.
    if (m_meshFileName.endsWith(QLatin1String(".vtk"), Qt::CaseInsensitive)) {
        EVtkWriter writer(m_meshFileName, &cancelFlag);
        writer.setProgress(&progress);
        done = writer.write(grid, QStringLiteral("marc-import mesh of %1").arg(QFileInfo(m_deckName).fileName()));
        error = writer.errorString();
        bytes = writer.bytesWritten();
    } else {
        EVtuWriter writer(m_meshFileName, EVtuWriter::Raw, &cancelFlag);
        writer.setProgress(&progress);
        done = writer.write(grid);
        error = writer.errorString();
        bytes = writer.bytesWritten();
    }
    if (m_reporter)
        m_reporter->stopProgress();
    if (!done) {
        // The writers return false for a cancel and for an error alike, so the flag decides: a
        // write that fails while the flag is set counts as cancelled. A write that finished stays
        // Written even if the flag was raised meanwhile.
        if (cancelFlag.load(std::memory_order_relaxed)) {
            EConsoleReporter::printLine(ECancelPoll::cancelledText());
            return Result::Cancelled;
        }
        EConsoleReporter::printLine(QStringLiteral("error: ") + error);
        return Result::Failed;
    }
    // `written` must hold a function unless quiet is set: calling an empty std::function throws,
    // and the handlers in write() do not catch that exception.
    if (!m_quiet)
        written(m_meshFileName, bytes, timer);
    // Losses found while building the grid count only once the file is written; after a failure or
    // a cancel, m_leftOut still reflects the reader's account alone.
    if (grid.leftOut > 0) {
        EConsoleReporter::printLine(grid.leftOutText(m_meshFileName));
        m_leftOut = true;
    }
    if (grid.setMembersLeftOut > 0) {
        EConsoleReporter::printLine(grid.setsLeftOutText(m_meshFileName));
        m_leftOut = true;
    }
    // Under --quiet too: the file lacks sets the deck holds, by choice.
    if (!notWritten.isEmpty())
        EConsoleReporter::printLine(QStringLiteral("note: %1 holds the first %2 of the deck's %3 element and node sets "
                                                   "(--sets all or --sets NAME,... chooses others); not written: %4")
                                        .arg(m_meshFileName)
                                        .arg(ESetChoice::DefaultSets)
                                        .arg(ESetChoice::DefaultSets + notWritten.size())
                                        .arg(someNames(notWritten)));
    // Neither this note nor the one before it raises m_leftOut: sets not written by choice, or for
    // want of a place in the format, do not make the mesh incomplete.
    if (!sides.isEmpty() && !m_quiet)
        EConsoleReporter::printLine(
            QStringLiteral("note: a VTK file has no place for face and edge sets; not written: %1 (read_mesh_arrays "
                           "gives them)")
                .arg(someNames(sides)));
    return Result::Written;
}
