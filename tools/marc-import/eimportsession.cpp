#include "eimportsession.h"
#include "ecancelsignal.h"
#include "econsolereporter.h"
#include "edialecthint.h"
#include "emeshexport.h"
#include "eoutputfile.h"
#include "erecorddump.h"
#include "evtkgrid.h"
#include "evtkwriter.h"
#include "evtuwriter.h"

#include <decodestring.h>
#include <eaccountlines.h>
#include <ecancelpoll.h>
#include <edeckfile.h>
#include <edeckimport.h>
#include <edeckname.h>
#include <eimportrun.h>
#include <escanwatch.h>
#include <eproject.h>

#include <QElapsedTimer>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>

namespace {

void printError(const QString &message)
{
    EConsoleReporter::printLine(QStringLiteral("error: ") + message);
}

// What an export wrote, and how long it took: a small file in bytes and
// milliseconds, where "0.0 MB in 0.00 s" would say nothing.
void printWritten(const QString &fileName, qint64 bytes, const QElapsedTimer &timer)
{
    const QString size = bytes < 100000 ? EAccountLines::counted(bytes, "byte", "bytes")
                                        : QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
    const qint64 nanoseconds = timer.nsecsElapsed();
    const QString time = nanoseconds >= 100'000'000 ? QStringLiteral("%1 s").arg(double(nanoseconds) / 1e9, 0, 'f', 2)
                         : nanoseconds >= 1'000'000 ? QStringLiteral("%1 ms").arg(nanoseconds / 1'000'000)
                                                    : QStringLiteral("less than 1 ms");
    EConsoleReporter::printLine(fileName == QLatin1String("-")
                                    ? QStringLiteral("Wrote %1 to stdout in %2").arg(size, time)
                                    : QStringLiteral("Wrote %1: %2 in %3").arg(fileName, size, time));
}

// Shown under --quiet too: the file lacks what the deck holds.
void printLeftOut(const EVtkGrid &grid, const QString &fileName)
{
    if (grid.leftOut > 0)
        EConsoleReporter::printLine(grid.leftOutText(fileName));
}

} // namespace

EImportSession::EImportSession(const Options &options) : m_options(options)
{
}

namespace {

// Shows the session as it goes: the rewrite's log, the import's progress line
// and, after the import, the summary of what the project holds.
class SessionWatcher : public EDeckImport::Watcher
{
public:
    SessionWatcher(bool quiet, EConsoleReporter *reporter, EScanWatch *scanWatch, const EProject *project,
                   const std::atomic<bool> *cancelFlag)
        : m_quiet(quiet), m_reporter(reporter), m_scanWatch(scanWatch), m_project(project), m_cancelFlag(cancelFlag)
    {
    }

    void rewriteLine(const QString &line) override
    {
        if (!m_quiet)
            EConsoleReporter::printLine(line);
    }

    void rewritePassStarts(const QString &label, qint64 deckBytes) override
    {
        if (!m_quiet)
            m_reporter->startProgress(m_scanWatch, deckBytes, label);
    }

    void rewritePassEnds() override { m_reporter->stopProgress(); }

    void importStarts(qint64 deckBytes) override
    {
        m_deckBytes = deckBytes;
        m_timer.start();
        m_scanWatch->resetBytesRead();
        m_reporter->startProgress(m_scanWatch, deckBytes);
    }

    void importEnds(bool imported) override
    {
        m_reporter->stopProgress();
        const double seconds = double(m_timer.nsecsElapsed()) / 1e9;
        const qint64 nodes = m_project->nodeStore.count();
        const qint64 elements = EDeckImport::storedElements(*m_project);
        // A failure before anything was stored, a missing file above all, needs no summary.
        const bool cancelled = m_cancelFlag->load(std::memory_order_relaxed);
        if (m_quiet || !(imported || cancelled || nodes > 0 || elements > 0))
            return;
        QString summary = QStringLiteral("Project now holds %1 and %2, read in %3 s")
                              .arg(EAccountLines::counted(nodes, "node", "nodes"),
                                   EAccountLines::counted(elements, "element", "elements"))
                              .arg(seconds, 0, 'f', 3);
        // After a failure or a cancel the file was not read to its end: no rate.
        if (imported && seconds > 0)
            summary += QStringLiteral(" (%1 MB/s)").arg(double(m_deckBytes) / 1e6 / seconds, 0, 'f', 1);
        EConsoleReporter::printLine(summary);
    }

private:
    bool m_quiet;
    EConsoleReporter *m_reporter;
    EScanWatch *m_scanWatch;
    const EProject *m_project;
    const std::atomic<bool> *m_cancelFlag;
    qint64 m_deckBytes = 0;
    QElapsedTimer m_timer;
};

} // namespace

EImportSession::ExitCode EImportSession::run()
{
    EProject project;
    EConsoleReporter reporter(m_options.quiet);
    EDeckImport::Options sessionOptions;
    sessionOptions.pluginPath = m_options.pluginPath;
    sessionOptions.preProcessor = m_options.preProcessor;
    sessionOptions.rewriteFileName = m_options.rewriteFileName;
    const QString program = m_options.programName;
    sessionOptions.routeWords = [program](const QString &deck) {
        return QStringLiteral("run: ") + EDialectHint::preProcessorCommand(program, deck);
    };
    // Not when the whole mesh is asked for already.
    if (m_options.meshFileName.isEmpty())
        sessionOptions.wholeMeshWords =
            QStringLiteral("the whole mesh, with the types passed over, is written by --mesh OUT.vtu");
    sessionOptions.everyRecord = m_options.strict;
    sessionOptions.reporter = &reporter;
    EDeckImport session(&project, sessionOptions);
    // Kept through the rewrite, the import and the exports: a Ctrl-C there stops them too.
    ECancelSignal cancelSignal(&session.cancelFlag());
    // Every scan of the deck on this thread (the rewrite's survey, the import,
    // the account's and the hint's) ends its reads at a Ctrl-C, inside a line of
    // any length too; the progress line counts its bytes.
    EScanWatch scanWatch(&session.cancelFlag());
    const EScanWatch::Scope watching(&scanWatch);
    SessionWatcher watcher(m_options.quiet, &reporter, &scanWatch, &project, &session.cancelFlag());
    const EDeckName deck(decodeString(m_options.fileName));
    const EDeckImport::Outcome outcome = session.run(deck, &watcher);
    auto printHints = [&outcome] {
        for (const QString &line : outcome.hints)
            EConsoleReporter::printLine(line);
    };
    switch (outcome.kind) {
    case EDeckImport::Kind::Imported: break;
    case EDeckImport::Kind::Plugin: printError(outcome.text); return UsageError;
    case EDeckImport::Kind::Name:
        if (!m_options.rewriteFileName.isEmpty()) {
            // The refused name is the output's: say so.
            printError(QStringLiteral("--rewrite %1 is imported after the rewrite, but %2")
                           .arg(m_options.rewriteFileName, outcome.text));
            // "--rewrite deck.dat out.marc": the two the wrong way round.
            if (EDeckFile::check(decodeString(m_options.rewriteFileName).constData()) == 0
                && session.acceptsName(m_options.fileName))
                EConsoleReporter::printLine(QStringLiteral(
                    "hint: --rewrite takes the output first, then the deck: --rewrite <out.marc> <deck>"));
            return UsageError;
        }
        // The mesh reader reads a deck of any name: the plugin's refusal is a note.
        if (!m_options.meshFileName.isEmpty() && !m_options.dump && m_options.vtkFileName.isEmpty()
            && m_options.vtuFileName.isEmpty()) {
            EConsoleReporter::printLine(
                QStringLiteral("note: %1; the whole mesh is read without it").arg(outcome.text));
            // The mesh is read whole: the refusal leaves nothing out of it.
            return writeMesh(session.cancelFlag(), false, reporter);
        }
        printError(outcome.text);
        printHints();
        return UsageError;
    case EDeckImport::Kind::Cancelled:
    case EDeckImport::Kind::Format:
    case EDeckImport::Kind::Open:
    case EDeckImport::Kind::Content:
    case EDeckImport::Kind::Place:
    case EDeckImport::Kind::Memory:
    case EDeckImport::Kind::Other: {
        const bool cancelled = outcome.kind == EDeckImport::Kind::Cancelled;
        if (cancelled)
            EConsoleReporter::printLine(outcome.text);
        else if (outcome.kind == EDeckImport::Kind::Format)
            EConsoleReporter::printLine(
                (outcome.column > 0
                     ? QStringLiteral("%1:%2:%3: ").arg(outcome.file).arg(outcome.row).arg(outcome.column)
                     : QStringLiteral("%1:%2: ").arg(outcome.file).arg(outcome.row))
                + QStringLiteral("error: ") + outcome.text);
        else
            printError(outcome.text);
        for (const QString &note : outcome.notes)
            EConsoleReporter::printLine(note);
        printHints();
        // The dump shows a script what was kept. After a cancel, the next
        // Ctrl-C stops the dump at a whole record, the one after that ends the process.
        std::atomic<bool> dumpCancelled{false};
        if (cancelled)
            cancelSignal.rearm(&dumpCancelled);
        const ExitCode dumped =
            writeExports(project, cancelled ? dumpCancelled : session.cancelFlag(), false, reporter);
        return cancelled || dumped == Cancelled ? Cancelled : Failed;
    }
    }

    // Shown under --quiet too: they say what the project lacks.
    for (const QString &line : outcome.account)
        EConsoleReporter::printLine(line);
    const qint64 nodes = project.nodeStore.count();
    const qint64 elements = EDeckImport::storedElements(project);
    // With --mesh the deck's dialect is no obstacle: one line instead of the
    // hint, which then leaves nothing out either.
    const bool hintReplaced =
        !m_options.meshFileName.isEmpty() && (nodes == 0 || elements == 0) && !outcome.hints.isEmpty();
    if (hintReplaced)
        EConsoleReporter::printLine(QStringLiteral("note: the plugin stored %1 of %2 as it stands (its dialect); "
                                                   "the whole mesh is read without it")
                                        .arg(QLatin1String(nodes == 0 && elements == 0 ? "nothing"
                                                           : nodes == 0                ? "no nodes"
                                                                                       : "no elements"),
                                             m_options.fileName));
    else
        printHints();
    const ExitCode exported = writeExports(project, session.cancelFlag(), true, reporter);
    if (exported != Imported)
        return exported;
    if (!m_options.meshFileName.isEmpty())
        return writeMesh(session.cancelFlag(), hintReplaced ? !outcome.account.isEmpty() : outcome.incomplete,
                         reporter);
    return m_options.strict && outcome.incomplete ? Incomplete : Imported;
}

EImportSession::ExitCode EImportSession::writeMesh(const std::atomic<bool> &cancelFlag, bool incomplete,
                                                   EConsoleReporter &reporter) const
{
    EMeshExport mesh(m_options.fileName, m_options.meshFileName, m_options.quiet, &reporter,
                     EImportRun::fileSize(m_options.fileName));
    mesh.setSets(m_options.sets);
    switch (mesh.write(cancelFlag, printWritten)) {
    case EMeshExport::Result::Cancelled: return Cancelled;
    case EMeshExport::Result::Failed: return Failed;
    case EMeshExport::Result::Refused: return UsageError;
    case EMeshExport::Result::Written: break;
    }
    return m_options.strict && (incomplete || mesh.leftOut()) ? Incomplete : Imported;
}

EImportSession::ExitCode EImportSession::writeExports(const EProject &project, const std::atomic<bool> &cancelFlag,
                                                      bool imported, EConsoleReporter &reporter) const
{
    auto failed = [&cancelFlag](const QString &message) {
        if (cancelFlag.load(std::memory_order_relaxed)) {
            EConsoleReporter::printLine(ECancelPoll::cancelledText());
            return Cancelled;
        }
        printError(message);
        return Failed;
    };
    // Memory or a thread that runs short is a failure with the system's
    // reason, never the end of the process; the output is left as it was.
    auto guarded = [&failed](const QString &fileName, const std::function<bool(QString *)> &write) {
        QString error;
        try {
            if (write(&error))
                return Imported;
        } catch (const std::bad_alloc &) {
            error = EOutputFile::writeError(fileName, EDeckFile::reason(ENOMEM));
        } catch (const std::system_error &systemError) {
            error = EOutputFile::writeError(fileName, QString::fromLocal8Bit(systemError.code().message().c_str()));
        }
        return failed(error);
    };
    const bool quiet = m_options.quiet;
    auto wrote = [quiet](const QString &fileName, qint64 bytes, const QElapsedTimer &timer) {
        if (!quiet)
            printWritten(fileName, bytes, timer);
    };
    if (m_options.dump) {
        const ExitCode dumped = guarded(QStringLiteral("-"), [&](QString *error) {
            ERecordDump dump(&cancelFlag);
            EOutputFile standardOutput(QStringLiteral("-"));
            std::fflush(stdout);
            if (standardOutput.open() && dump.write(project, standardOutput))
                return true;
            *error = dump.errorString().isEmpty() ? standardOutput.errorString() : dump.errorString();
            return false;
        });
        if (dumped != Imported)
            return dumped;
    }
    const bool vtk = imported && !m_options.vtkFileName.isEmpty();
    const bool vtu = imported && !m_options.vtuFileName.isEmpty();
    if (!vtk && !vtu)
        return Imported;
    QElapsedTimer timer;
    timer.start();
    // The cells are built once for both files.
    std::unique_ptr<EVtkGrid> grid;
    const ExitCode built = guarded(vtk ? m_options.vtkFileName : m_options.vtuFileName, [&](QString *) {
        reporter.startProgress(nullptr, 0, QStringLiteral("Building the cells  ... "));
        grid = std::make_unique<EVtkGrid>(EVtkGrid::fromProject(project, &cancelFlag));
        reporter.stopProgress();
        return !grid->cancelled;
    });
    if (built != Imported)
        return built;
    if (vtk) {
        const ExitCode written = guarded(m_options.vtkFileName, [&](QString *error) {
            EVtkWriter writer(m_options.vtkFileName, &cancelFlag);
            EScanWatch progress;
            writer.setProgress(&progress);
            reporter.startProgress(&progress, 0, EConsoleReporter::writingText(m_options.vtkFileName));
            const bool done =
                writer.write(*grid, QStringLiteral("marc-import of %1").arg(QFileInfo(m_options.fileName).fileName()));
            reporter.stopProgress();
            if (!done) {
                *error = writer.errorString();
                return false;
            }
            wrote(m_options.vtkFileName, writer.bytesWritten(), timer);
            return true;
        });
        if (written != Imported)
            return written;
        printLeftOut(*grid, m_options.vtkFileName);
    }
    if (vtu) {
        timer.start();
        const ExitCode written = guarded(m_options.vtuFileName, [&](QString *error) {
            EVtuWriter writer(m_options.vtuFileName, m_options.vtuCompress ? EVtuWriter::Zlib : EVtuWriter::Raw,
                              &cancelFlag);
            EScanWatch progress;
            writer.setProgress(&progress);
            reporter.startProgress(&progress, 0, EConsoleReporter::writingText(m_options.vtuFileName));
            const bool done = writer.write(*grid);
            reporter.stopProgress();
            if (!done) {
                *error = writer.errorString();
                return false;
            }
            wrote(m_options.vtuFileName, writer.bytesWritten(), timer);
            return true;
        });
        if (written != Imported)
            return written;
        printLeftOut(*grid, m_options.vtuFileName);
    }
    return Imported;
}
