#include "eimportsession.h"
#include "ecancelsignal.h"
#include "econsolereporter.h"
#include "edialecthint.h"
#include "erecorddump.h"
#include "evtkwriter.h"
#include "evtuwriter.h"

#include <eidataimportor.h>
#include <eidataimportplugin.h>
#include <eiplugin.h>
#include <epluginmanager.h>
#include <eproject.h>

#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>
#include <memory>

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

} // namespace

EImportSession::EImportSession(const Options &sessionOptions)
    : options(sessionOptions)
{
}

EImportSession::ExitCode EImportSession::run()
{
    EPluginManager pluginManager;
    EIDataImportPlugin *plugin = loadPlugin(pluginManager);
    if (!plugin)
        return UsageError;
    if (!plugin->canImport(options.fileName)) {
        printError(QStringLiteral("the plugin does not import %1: it reads %2")
                       .arg(options.fileName, plugin->importFileFilter()));
        return UsageError;
    }

    // Declared after the manager, which must outlive the importers made through it.
    EProject project;
    EConsoleReporter reporter;
    std::unique_ptr<EIDataImportor> importor(plugin->createImportor());
    if (!importor) {
        printError(QStringLiteral("the plugin made no importer"));
        return Failed;
    }
    importor->project = &project;
    importor->setReporter(options.quiet ? nullptr : &reporter);

    // Kept through the exports: a Ctrl-C there stops them too.
    const ECancelSignal cancelSignal(&importor->cancelled);

    QElapsedTimer timer;
    timer.start();
    const bool imported = importor->importData(options.fileName);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    const qint64 nodes = project.nodeStore.count();
    const qint64 elements = elementCount(project);
    const bool cancelled = !imported && importor->cancelled.load(std::memory_order_relaxed);
    // A failure before anything was stored, a missing file above all, needs no summary.
    if (!options.quiet && (imported || cancelled || nodes > 0 || elements > 0))
        printSummary(nodes, elements, seconds, imported);

    if (!imported) {
        if (cancelled) {
            EConsoleReporter::printLine(importor->errorMessage());
            return Cancelled;
        }
        QString message = importor->errorMessage();
        // The importer says nothing about a file that holds no line at all.
        if (message.isEmpty())
            message = QStringLiteral("%1 holds no line to read").arg(options.fileName);
        printError(message);
        return Failed;
    }

    if (nodes == 0 || elements == 0) {
        const QString hint = EDialectHint(options.fileName).text(nodes == 0, elements == 0);
        if (!hint.isEmpty())
            EConsoleReporter::printLine(hint);
    }
    return writeExports(project, importor->cancelled);
}

EIDataImportPlugin *EImportSession::loadPlugin(EPluginManager &pluginManager) const
{
    EIPlugin *plugin = pluginManager.loadPlugin(options.pluginPath);
    if (!plugin) {
        printError(QStringLiteral("cannot load the plugin %1: %2").arg(options.pluginPath, pluginManager.errorString()));
        return nullptr;
    }
    // The import side of the plugin is its second base class, not a QObject.
    auto *importPlugin = dynamic_cast<EIDataImportPlugin *>(plugin);
    if (!importPlugin)
        printError(QStringLiteral("%1 is not a data import plugin").arg(options.pluginPath));
    return importPlugin;
}

void EImportSession::printSummary(qint64 nodes, qint64 elements, double seconds, bool wholeFile) const
{
    QString summary = QStringLiteral("Project now holds %1 and %2, read in %3 s")
                          .arg(counted(nodes, "node", "nodes"), counted(elements, "element", "elements"))
                          .arg(seconds, 0, 'f', 3);
    // After a failure or a cancel the file was not read to its end: no rate.
    if (wholeFile && seconds > 0) {
        const double megabytes = double(QFileInfo(options.fileName).size()) / 1e6;
        summary += QStringLiteral(" (%1 MB/s)").arg(megabytes / seconds, 0, 'f', 1);
    }
    EConsoleReporter::printLine(summary);
}

EImportSession::ExitCode EImportSession::writeExports(const EProject &project,
                                                      const std::atomic<bool> &cancelFlag) const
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
        if (!dump.write(project, stdout))
            return failed(dump.errorString());
    }
    if (!options.vtkFileName.isEmpty()) {
        EVtkWriter writer(options.vtkFileName, &cancelFlag);
        if (!writer.write(project, QStringLiteral("marc-import of %1").arg(QFileInfo(options.fileName).fileName())))
            return failed(writer.errorString());
    }
    if (!options.vtuFileName.isEmpty()) {
        EVtuWriter writer(options.vtuFileName, options.vtuCompress ? EVtuWriter::Zlib : EVtuWriter::Raw, &cancelFlag);
        if (!writer.write(project))
            return failed(writer.errorString());
    }
    return Imported;
}
