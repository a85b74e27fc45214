#include "eimportsession.h"
#include "ecancelsignal.h"
#include "econsolereporter.h"
#include "edeckrewriter.h"
#include "edialecthint.h"
#include "emeshexport.h"
#include "eoutputfile.h"
#include "erecorddump.h"
#include "evtkgrid.h"
#include "evtkwriter.h"
#include "evtuwriter.h"

#include <decodestring.h>
#include <edeckedits.h>
#include <edeckfile.h>
#include <eimportaccount.h>
#include <eimportrun.h>
#include <escanwatch.h>
#include <eproject.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>

#include <sys/stat.h>

namespace {

void printError(const QString &message)
{
    EConsoleReporter::printLine(QStringLiteral("error: ") + message);
}

QString counted(qint64 count, const char *singular, const char *plural)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? singular : plural));
}

qint64 fileSize(const QString &fileName)
{
    struct stat status;
    return ::stat(decodeString(fileName).constData(), &status) == 0 ? qint64(status.st_size) : 0;
}

qint64 elementCount(const EProject &project)
{
    qint64 count = 0;
    for (int kind = 0; kind < EProjectElementManager::KindCount; ++kind) {
        if (const EProjectElementStore *store = project.elementManager.manager(kind))
            count += store->count();
    }
    return count;
}

// What an export wrote, and how long it took.
void printWritten(const QString &fileName, qint64 bytes, const QElapsedTimer &timer)
{
    const QString size = QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1);
    const QString time = QStringLiteral("%1 s").arg(double(timer.nsecsElapsed()) / 1e9, 0, 'f', 2);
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

EImportSession::ExitCode EImportSession::run()
{
    EImportRun importRun;
    if (!importRun.loadPlugin(m_options.pluginPath)) {
        printError(importRun.errorText());
        return UsageError;
    }
    // Made before the name is checked: a refused name that names no deck gets
    // the importer's own text for it.
    EProject project;
    EConsoleReporter reporter(m_options.quiet);
    if (!importRun.createImportor(&project, &reporter)) {
        printError(importRun.errorText());
        return Failed;
    }
    const bool rewriting = !m_options.rewriteFileName.isEmpty();
    // Without --rewrite, a pre-processor's deck of any name goes into a private copy.
    const bool privateCopy = m_options.preProcessor && !rewriting;
    QString deck = rewriting ? m_options.rewriteFileName : m_options.fileName;
    if (!privateCopy && !importRun.acceptsName(deck)) {
        const QString refusal = importRun.errorText();
        if (rewriting) {
            printError(refusal);
            // "--rewrite deck.dat out.marc": the two the wrong way round.
            if (EDeckFile::check(decodeString(m_options.rewriteFileName).constData()) == 0
                && importRun.acceptsName(m_options.fileName))
                EConsoleReporter::printLine(QStringLiteral(
                    "hint: --rewrite takes the output first, then the deck: --rewrite <out.marc> <deck>"));
            return UsageError;
        }
        // The rewrite hint only for a file that it would carry across: a
        // readable regular file of text.
        const ExitCode unreadable = checkDeckFile(importRun, m_options.fileName);
        if (unreadable != Imported)
            return unreadable;
        // The mesh reader reads a deck of any name: the plugin's refusal is a note.
        if (!m_options.meshFileName.isEmpty() && !m_options.dump && m_options.vtkFileName.isEmpty()
            && m_options.vtuFileName.isEmpty()) {
            EConsoleReporter::printLine(QStringLiteral("note: %1; the whole mesh is read without it").arg(refusal));
            const ECancelSignal cancelSignal(&importRun.cancelFlag());
            EScanWatch scanWatch(&importRun.cancelFlag());
            const EScanWatch::Scope watching(&scanWatch);
            return writeMesh(importRun.cancelFlag(), true, reporter);
        }
        printError(refusal);
        EConsoleReporter::printLine(QStringLiteral("hint: to import it, run: ")
                                    + EDialectHint::preProcessorCommand(m_options.programName, m_options.fileName));
        return UsageError;
    }
    // A compressed or binary deck is said to be one before anything is read.
    if (EDeckFile::check(decodeString(m_options.fileName).constData()) == 0) {
        const QString contentError = EDialectHint::contentError(m_options.fileName);
        if (!contentError.isEmpty()) {
            printError(contentError);
            return Failed;
        }
    }

    // Kept through the rewrite and the exports: a Ctrl-C there stops them too.
    ECancelSignal cancelSignal(&importRun.cancelFlag());
    // Every scan of the deck on this thread (the rewrite's survey, the import,
    // the hint's) ends its reads at a Ctrl-C, inside a line of any length too.
    EScanWatch scanWatch(&importRun.cancelFlag());
    const EScanWatch::Scope watching(&scanWatch);
    // --rewrite: the copy, written beside its target and kept. --pre-processor:
    // no copy; the importer reads the deck through the rewrite's edits.
    std::unique_ptr<EOutputFile> copy;
    std::unique_ptr<EEditedDeck> editedDeck;
    if (rewriting || privateCopy) {
        if (rewriting) {
            copy = std::make_unique<EOutputFile>(m_options.rewriteFileName);
            if (!copy->open()) {
                printError(copy->errorString());
                return Failed;
            }
        }
        EDeckRewriter rewriter(m_options.fileName, &importRun.cancelFlag());
        const ExitCode rewritten = rewriteDeck(rewriter, copy.get(), importRun.cancelFlag(), reporter, scanWatch);
        if (rewritten != Imported)
            return rewritten;
        if (rewriting) {
            deck = copy->readPath();
        } else {
            editedDeck = std::make_unique<EEditedDeck>(decodeString(m_options.fileName), rewriter.edits());
            if (!editedDeck->isOpen()) {
                printError(QStringLiteral("Can not open data file: %1 (%2)")
                               .arg(m_options.fileName, editedDeck->openError() == ESTALE
                                                            ? QStringLiteral("it changed while it was read")
                                                            : EDeckFile::reason(editedDeck->openError())));
                return Failed;
            }
            deck = editedDeck->fileName();
        }
    }
    // What the user is shown of the deck imported: the deck itself for a private
    // copy, whose rows are the deck's.
    const QString shownDeck = privateCopy ? m_options.fileName : deck;
    const auto shown = [&](QString text) { return privateCopy ? text.replace(deck, shownDeck) : text; };

    const qint64 deckSize = fileSize(deck);
    QElapsedTimer timer;
    timer.start();
    scanWatch.resetBytesRead();
    reporter.startProgress(&scanWatch, deckSize);
    const bool imported = importRun.importData(deck);
    reporter.stopProgress();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    const qint64 nodes = project.nodeStore.count();
    const qint64 elements = elementCount(project);
    const bool cancelled = importRun.failure() == EImportRun::Failure::Cancelled;
    // A failure before anything was stored, a missing file above all, needs no summary.
    if (!m_options.quiet && (imported || cancelled || nodes > 0 || elements > 0))
        printSummary(deckSize, nodes, elements, seconds, imported);

    if (!imported) {
        if (cancelled)
            EConsoleReporter::printLine(importRun.errorText());
        else if (importRun.failure() == EImportRun::Failure::Format)
            printFormatError(deck, shownDeck, importRun);
        else
            printError(shown(importRun.errorText()));
        // The dump shows a script what was kept. After a cancel, the next
        // Ctrl-C stops the dump at a whole record, the one after that ends the process.
        std::atomic<bool> dumpCancelled{false};
        if (cancelled)
            cancelSignal.rearm(&dumpCancelled);
        const ExitCode dumped =
            writeExports(project, cancelled ? dumpCancelled : importRun.cancelFlag(), false, reporter);
        return cancelled || dumped == Cancelled ? Cancelled : Failed;
    }

    // Shown under --quiet too, as the hint is: it says what the project lacks.
    EImportAccount account(&importRun.cancelFlag());
    account.checkProject(project);
    account.countPassedOver(deck, importRun.elementRecordsReported(), elements);
    if (importRun.cancelFlag().load(std::memory_order_relaxed)) {
        EConsoleReporter::printLine(QStringLiteral("Cancelled by user!"));
        return Cancelled;
    }
    const QStringList accountLines = account.lines();
    for (const QString &line : accountLines)
        EConsoleReporter::printLine(line);
    bool incomplete = !accountLines.isEmpty();
    if (nodes == 0 || elements == 0) {
        const QStringList hint = EDialectHint(deck, m_options.programName).lines(nodes == 0, elements == 0);
        // With --mesh the deck's dialect is no obstacle: one line instead of the hint.
        if (!m_options.meshFileName.isEmpty() && !hint.isEmpty())
            EConsoleReporter::printLine(QStringLiteral("note: the plugin stored %1 of %2 as it stands (its dialect); "
                                                       "the whole mesh is read without it")
                                            .arg(QLatin1String(nodes == 0 && elements == 0 ? "nothing"
                                                               : nodes == 0                ? "no nodes"
                                                                                           : "no elements"),
                                                 shownDeck));
        else
            for (const QString &line : hint)
                EConsoleReporter::printLine(shown(line));
        incomplete |= !hint.isEmpty();
    }
    // A Ctrl-C in the hint's pass over the deck ends the run there too.
    if (importRun.cancelFlag().load(std::memory_order_relaxed)) {
        EConsoleReporter::printLine(QStringLiteral("Cancelled by user!"));
        return Cancelled;
    }
    const ExitCode exported = writeExports(project, importRun.cancelFlag(), true, reporter);
    if (exported != Imported)
        return exported;
    if (!m_options.meshFileName.isEmpty())
        return writeMesh(importRun.cancelFlag(), incomplete, reporter);
    return m_options.strict && incomplete ? Incomplete : Imported;
}

EImportSession::ExitCode EImportSession::checkDeckFile(const EImportRun &importRun, const QString &fileName)
{
    const int error = EDeckFile::check(decodeString(fileName).constData());
    if (error != 0) {
        printError(QStringLiteral("%1 (%2)").arg(importRun.importorText("Can not open data file: %1").arg(fileName),
                                                 EDeckFile::reason(error)));
        return Failed;
    }
    const QString contentError = EDialectHint::contentError(fileName);
    if (!contentError.isEmpty()) {
        printError(contentError);
        return Failed;
    }
    return Imported;
}

EImportSession::ExitCode EImportSession::rewriteDeck(EDeckRewriter &rewriter, EOutputFile *copy,
                                                     const std::atomic<bool> &cancelFlag, EConsoleReporter &reporter,
                                                     EScanWatch &scanWatch) const
{
    const bool privateCopy = !copy;
    if (!m_options.quiet && !privateCopy)
        EConsoleReporter::printLine(
            QStringLiteral("Rewriting %1 into %2  ... ").arg(m_options.fileName, m_options.rewriteFileName));
    const qint64 deckSize = fileSize(m_options.fileName);
    // The survey's threads and the copy count their bytes into the watch: the progress line at a terminal.
    scanWatch.resetBytesRead();
    reporter.startProgress(&scanWatch, deckSize, QStringLiteral("Surveying %1  ... ").arg(m_options.fileName));
    bool done = rewriter.survey();
    if (done && copy) {
        scanWatch.resetBytesRead();
        reporter.startProgress(&scanWatch, deckSize, EConsoleReporter::writingText(m_options.rewriteFileName));
        done = rewriter.write(*copy);
    }
    reporter.stopProgress();
    if (done) {
        if (m_options.quiet)
            return Imported;
        if (privateCopy) {
            EConsoleReporter::printLine(
                QStringLiteral("Rewrote %1 for the importer: %2").arg(m_options.fileName, rewriter.changes()));
            return Imported;
        }
        for (const QString &line : rewriter.log())
            EConsoleReporter::printLine(line);
        EConsoleReporter::printLine(QStringLiteral("Wrote %1: %2").arg(m_options.rewriteFileName, rewriter.changes()));
        return Imported;
    }
    if (cancelFlag.load(std::memory_order_relaxed)) {
        EConsoleReporter::printLine(QStringLiteral("Cancelled by user!"));
        return Cancelled;
    }
    if (rewriter.deckError() != 0)
        printError(QStringLiteral("Can not open data file: %1 (%2)")
                       .arg(m_options.fileName, EDeckFile::reason(rewriter.deckError())));
    else
        printError(rewriter.errorString());
    return Failed;
}

EImportSession::ExitCode EImportSession::writeMesh(const std::atomic<bool> &cancelFlag, bool incomplete,
                                                   EConsoleReporter &reporter) const
{
    EMeshExport mesh(m_options.fileName, m_options.meshFileName, m_options.quiet, &reporter,
                     fileSize(m_options.fileName));
    switch (mesh.write(cancelFlag, printWritten)) {
    case EMeshExport::Result::Cancelled: return Cancelled;
    case EMeshExport::Result::Failed: return Failed;
    case EMeshExport::Result::Written: break;
    }
    return m_options.strict && (incomplete || mesh.leftOut()) ? Incomplete : Imported;
}

void EImportSession::printSummary(qint64 deckSize, qint64 nodes, qint64 elements, double seconds, bool wholeFile) const
{
    QString summary = QStringLiteral("Project now holds %1 and %2, read in %3 s")
                          .arg(counted(nodes, "node", "nodes"), counted(elements, "element", "elements"))
                          .arg(seconds, 0, 'f', 3);
    // After a failure or a cancel the file was not read to its end: no rate.
    if (wholeFile && seconds > 0) {
        const double megabytes = double(deckSize) / 1e6;
        summary += QStringLiteral(" (%1 MB/s)").arg(megabytes / seconds, 0, 'f', 1);
    }
    EConsoleReporter::printLine(summary);
}

void EImportSession::printFormatError(const QString &deck, const QString &shownDeck, const EImportRun &importRun) const
{
    EConsoleReporter::printLine(QStringLiteral("%1:%2:%3: error: %4")
                                    .arg(shownDeck)
                                    .arg(importRun.errorRow())
                                    .arg(importRun.errorColumn())
                                    .arg(importRun.errorText()));
    QString note =
        EImportAccount(&importRun.cancelFlag()).blockNote(deck, importRun.errorRow(), importRun.errorColumn());
    if (!note.isEmpty())
        EConsoleReporter::printLine(note.replace(deck, shownDeck));
}

EImportSession::ExitCode EImportSession::writeExports(const EProject &project, const std::atomic<bool> &cancelFlag,
                                                      bool imported, EConsoleReporter &reporter) const
{
    auto failed = [&cancelFlag](const QString &message) {
        if (cancelFlag.load(std::memory_order_relaxed)) {
            EConsoleReporter::printLine(QStringLiteral("Cancelled by user!"));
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
            error = EOutputFile::writeError(fileName, QString::fromLocal8Bit(std::strerror(ENOMEM)));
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
