#include "eimportsession.h"
#include "ecancelsignal.h"
#include "econsolereporter.h"
#include "edialecthint.h"
#include "erecorddump.h"
#include "evtkwriter.h"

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
    EIPlugin *plugin = pluginManager.loadPlugin(options.pluginPath);
    if (!plugin) {
        printError(QStringLiteral("cannot load the plugin %1: %2").arg(options.pluginPath, pluginManager.errorString()));
        return UsageError;
    }
    auto *importPlugin = dynamic_cast<EIDataImportPlugin *>(plugin);
    if (!importPlugin) {
        printError(QStringLiteral("%1 is not a data import plugin").arg(options.pluginPath));
        return UsageError;
    }
    if (!importPlugin->canImport(options.fileName)) {
        printError(QStringLiteral("the plugin does not import %1: it reads %2")
                       .arg(options.fileName, importPlugin->importFileFilter()));
        return UsageError;
    }

    // Declared after the manager, which must outlive the importers made through it.
    EProject project;
    EConsoleReporter reporter;
    std::unique_ptr<EIDataImportor> importor(importPlugin->createImportor());
    if (!importor) {
        printError(QStringLiteral("the plugin made no importer"));
        return Failed;
    }
    importor->project = &project;
    importor->setReporter(options.quiet ? nullptr : &reporter);

    // Kept through the exports: a Ctrl-C there stops them too.
    const ECancelSignal cancelSignal(&importor->cancelled);
    auto isCancelled = [&importor] { return importor->cancelled.load(std::memory_order_relaxed); };

    QElapsedTimer timer;
    timer.start();
    const bool imported = importor->importData(options.fileName);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;

    const qint64 nodes = project.nodeStore.count();
    const qint64 elements = elementCount(project);
    const bool cancelledImport = !imported && isCancelled();
    // A failure before anything was stored, a missing file above all, needs no summary.
    if (!options.quiet && (imported || cancelledImport || nodes > 0 || elements > 0)) {
        QString summary = QStringLiteral("Project now holds %1 and %2, read in %3 s")
                              .arg(counted(nodes, "node", "nodes"), counted(elements, "element", "elements"))
                              .arg(seconds, 0, 'g', 3);
        // A rate only for a whole file: after a failure or a cancel the file was not read to its end.
        if (imported && seconds > 0) {
            const double megabytes = double(QFileInfo(options.fileName).size()) / 1e6;
            summary += QStringLiteral(" (%1 MB/s)").arg(megabytes / seconds, 0, 'f', 1);
        }
        EConsoleReporter::printLine(summary);
    }

    if (!imported) {
        if (cancelledImport) {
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

    const QString cancelText = QStringLiteral("Cancelled by user!");
    if (options.dump) {
        ERecordDump dump(&importor->cancelled);
        if (!dump.write(project, stdout)) {
            if (isCancelled()) {
                EConsoleReporter::printLine(cancelText);
                return Cancelled;
            }
            printError(dump.errorString());
            return Failed;
        }
    }
    if (!options.vtkFileName.isEmpty()) {
        EVtkWriter writer(options.vtkFileName, &importor->cancelled);
        if (!writer.write(project, QStringLiteral("marc-import of %1").arg(QFileInfo(options.fileName).fileName()))) {
            if (isCancelled()) {
                EConsoleReporter::printLine(cancelText);
                return Cancelled;
            }
            printError(writer.errorString());
            return Failed;
        }
    }
    return Imported;
}
