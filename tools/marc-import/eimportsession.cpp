#include "eimportsession.h"
#include "ecancelsignal.h"
#include "econsolereporter.h"
#include "edeckrewriter.h"
#include "edialecthint.h"
#include "eoutputfile.h"
#include "erecorddump.h"
#include "evtkwriter.h"
#include "evtuwriter.h"

#include <decodestring.h>
#include <escanwatch.h>
#include <eidataimportor.h>
#include <eidataimportplugin.h>
#include <eiplugin.h>
#include <epluginmanager.h>
#include <eproject.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void printError(const QString &message)
{
    EConsoleReporter::printLine(QStringLiteral("error: ") + message);
}

QString counted(qint64 count, const char *singular, const char *plural)
{
    return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? singular : plural));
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

// Why the file cannot be opened for reading as a deck, as the system says it;
// empty when it can. The scanner reads regular files only.
QString openFailureReason(const QString &fileName)
{
    const QByteArray name = decodeString(fileName);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    struct stat status;
    QString reason;
    if (::fstat(fd, &status) != 0)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    else if (S_ISDIR(status.st_mode))
        reason = QString::fromLocal8Bit(std::strerror(EISDIR));
    else if (!S_ISREG(status.st_mode))
        reason = QStringLiteral("not a regular file");
    ::close(fd);
    return reason;
}

bool isSameFile(const QString &a, const QString &b)
{
    struct stat first;
    struct stat second;
    return ::stat(decodeString(a).constData(), &first) == 0 && ::stat(decodeString(b).constData(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

EImportSession::EImportSession(const Options &sessionOptions) : options(sessionOptions)
{
}

EImportSession::ExitCode EImportSession::run()
{
    EPluginManager pluginManager;
    EIDataImportPlugin *plugin = loadPlugin(pluginManager);
    if (!plugin)
        return UsageError;
    const bool rewriting = !options.rewriteFileName.isEmpty();
    const QString deck = rewriting ? options.rewriteFileName : options.fileName;
    if (!plugin->canImport(deck)) {
        printError(QStringLiteral("the plugin does not import %1: it reads %2").arg(deck, plugin->importFileFilter()));
        if (!rewriting)
            EConsoleReporter::printLine(QStringLiteral("hint: to import it, run: ")
                                        + EDialectHint::rewriteCommand(options.fileName));
        return UsageError;
    }
    if (rewriting && isSameFile(options.fileName, options.rewriteFileName)) {
        printError(QStringLiteral("%1 is the deck itself: the rewrite goes into a file of its own")
                       .arg(options.rewriteFileName));
        return UsageError;
    }

    // Declared after the manager, which must outlive the importers made through it.
    EProject project;
    EConsoleReporter reporter(options.quiet);
    std::unique_ptr<EIDataImportor> importor(plugin->createImportor());
    if (!importor) {
        printError(QStringLiteral("the plugin made no importer"));
        return Failed;
    }
    importor->project = &project;
    importor->setReporter(&reporter);

    // Kept through the rewrite and the exports: a Ctrl-C there stops them too.
    const ECancelSignal cancelSignal(&importor->cancelled);
    // Every scan of the deck on this thread (the rewrite's survey, the import,
    // the hint's) ends its reads at a Ctrl-C, inside a line of any length too.
    EScanWatch scanWatch(&importor->cancelled);
    const EScanWatch::Scope watching(&scanWatch);
    if (rewriting) {
        const ExitCode rewritten = rewriteDeck(importor->cancelled);
        if (rewritten != Imported)
            return rewritten;
    }

    QElapsedTimer timer;
    timer.start();
    const bool imported = importor->importData(deck);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    const qint64 nodes = project.nodeStore.count();
    const qint64 elements = elementCount(project);
    const bool cancelled = !imported && importor->cancelled.load(std::memory_order_relaxed);
    // A failure before anything was stored, a missing file above all, needs no summary.
    if (!options.quiet && (imported || cancelled || nodes > 0 || elements > 0))
        printSummary(deck, nodes, elements, seconds, imported);

    if (!imported) {
        if (cancelled)
            EConsoleReporter::printLine(importor->errorMessage());
        else
            printImportError(deck, importor->errorMessage());
        // The dump shows a script what was kept; a Ctrl-C during it ends the process.
        const std::atomic<bool> neverCancelled{false};
        writeExports(project, neverCancelled, false);
        return cancelled ? Cancelled : Failed;
    }

    bool incomplete = false;
    const qint64 passedOver = reporter.elementRecordsReported() - elements;
    if (passedOver > 0) {
        // Shown under --quiet too, as the hint is: it says what the project lacks.
        incomplete = true;
        EConsoleReporter::printLine(
            QStringLiteral("Passed over %1 of %2: the plugin imports type 134 only")
                .arg(passedOver)
                .arg(counted(reporter.elementRecordsReported(), "element record", "element records")));
    }
    if (nodes == 0 || elements == 0) {
        const QStringList hint = EDialectHint(deck).lines(nodes == 0, elements == 0);
        for (const QString &line : hint)
            EConsoleReporter::printLine(line);
        incomplete |= !hint.isEmpty();
    }
    const ExitCode exported = writeExports(project, importor->cancelled, true);
    if (exported != Imported)
        return exported;
    return options.strict && incomplete ? Incomplete : Imported;
}

EImportSession::ExitCode EImportSession::rewriteDeck(const std::atomic<bool> &cancelFlag) const
{
    if (!options.quiet)
        EConsoleReporter::printLine(
            QStringLiteral("Rewriting %1 into %2  ... ").arg(options.fileName, options.rewriteFileName));
    EDeckRewriter rewriter(options.fileName, options.rewriteFileName, &cancelFlag);
    const bool quiet = options.quiet;
    if (rewriter.rewrite([quiet](const QString &line) {
            if (!quiet)
                EConsoleReporter::printLine(line);
        }))
        return Imported;
    if (cancelFlag.load(std::memory_order_relaxed)) {
        EConsoleReporter::printLine(QStringLiteral("Cancelled by user!"));
        return Cancelled;
    }
    if (rewriter.deckUnreadable())
        printImportError(options.fileName, QStringLiteral("Can not open data file: %1").arg(options.fileName));
    else
        printError(rewriter.errorString());
    return Failed;
}

EIDataImportPlugin *EImportSession::loadPlugin(EPluginManager &pluginManager) const
{
    EIPlugin *plugin = pluginManager.loadPlugin(options.pluginPath);
    if (!plugin) {
        printError(
            QStringLiteral("cannot load the plugin %1: %2").arg(options.pluginPath, pluginManager.errorString()));
        return nullptr;
    }
    // The import side of the plugin is its second base class, not a QObject.
    auto *importPlugin = dynamic_cast<EIDataImportPlugin *>(plugin);
    if (!importPlugin)
        printError(QStringLiteral("%1 is not a data import plugin").arg(options.pluginPath));
    return importPlugin;
}

void EImportSession::printSummary(const QString &deck, qint64 nodes, qint64 elements, double seconds,
                                  bool wholeFile) const
{
    QString summary = QStringLiteral("Project now holds %1 and %2, read in %3 s")
                          .arg(counted(nodes, "node", "nodes"), counted(elements, "element", "elements"))
                          .arg(seconds, 0, 'f', 3);
    // After a failure or a cancel the file was not read to its end: no rate.
    if (wholeFile && seconds > 0) {
        const double megabytes = double(QFileInfo(deck).size()) / 1e6;
        summary += QStringLiteral(" (%1 MB/s)").arg(megabytes / seconds, 0, 'f', 1);
    }
    EConsoleReporter::printLine(summary);
}

void EImportSession::printImportError(const QString &deck, const QString &message) const
{
    // The importer says nothing about a file that holds no line at all.
    if (message.isEmpty()) {
        printError(QStringLiteral("%1 holds no line to read").arg(deck));
        return;
    }
    static const QRegularExpression position(QStringLiteral(R"(\(Row:(\d+), Col:(\d+)\)$)"));
    const QRegularExpressionMatch at = position.match(message);
    if (at.hasMatch()) {
        EConsoleReporter::printLine(
            QStringLiteral("%1:%2:%3: error: %4").arg(deck, at.captured(1), at.captured(2), message));
        return;
    }
    const QString reason = openFailureReason(deck);
    printError(reason.isEmpty() ? message : QStringLiteral("%1 (%2)").arg(message, reason));
}

EImportSession::ExitCode EImportSession::writeExports(const EProject &project, const std::atomic<bool> &cancelFlag,
                                                      bool imported) const
{
    auto failed = [&cancelFlag](const QString &message) {
        if (cancelFlag.load(std::memory_order_relaxed)) {
            EConsoleReporter::printLine(QStringLiteral("Cancelled by user!"));
            return Cancelled;
        }
        printError(message);
        return Failed;
    };
    if (options.dump) {
        ERecordDump dump(&cancelFlag);
        EOutputFile standardOutput(QStringLiteral("-"));
        std::fflush(stdout);
        if (!standardOutput.open() || !dump.write(project, standardOutput))
            return failed(dump.errorString().isEmpty() ? standardOutput.errorString() : dump.errorString());
    }
    if (imported && !options.vtkFileName.isEmpty()) {
        EVtkWriter writer(options.vtkFileName, &cancelFlag);
        if (!writer.write(project, QStringLiteral("marc-import of %1").arg(QFileInfo(options.fileName).fileName())))
            return failed(writer.errorString());
    }
    if (imported && !options.vtuFileName.isEmpty()) {
        EVtuWriter writer(options.vtuFileName, options.vtuCompress ? EVtuWriter::Zlib : EVtuWriter::Raw, &cancelFlag);
        if (!writer.write(project))
            return failed(writer.errorString());
    }
    return Imported;
}
