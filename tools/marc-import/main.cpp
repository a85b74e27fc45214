#include "econsolereporter.h"
#include "eimportsession.h"

#include <eskain.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("marc-import"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MARC_IMPORT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Imports a Marc input deck through the Marc data-import plugin into a new project, showing the plugin's "
        "status texts and counts on stderr, then a summary of what the project holds."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption pluginOption(
        QStringLiteral("plugin"),
        QStringLiteral("Load the plugin from <path> (default: ../lib/libmarcconvertor.so beside the executable)."),
        QStringLiteral("path"));
    const QCommandLineOption dumpOption(
        QStringLiteral("dump"), QStringLiteral("Write every stored record to stdout, one line each, nodes first."));
    const QCommandLineOption vtkOption(QStringLiteral("vtk"),
                                       QStringLiteral("Write the imported model as a VTK legacy unstructured grid."),
                                       QStringLiteral("file.vtk"));
    const QCommandLineOption quietOption(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Show no status texts, counts or summary; errors still."));
    const QCommandLineOption threadsOption(
        QStringLiteral("threads"),
        QStringLiteral("Read the deck ahead on up to <n> worker threads (0: none; a deck takes at most 2; "
                       "default here: %1).")
            .arg(ESkain::readAheadThreads()),
        QStringLiteral("n"));
    parser.addOptions({pluginOption, dumpOption, vtkOption, quietOption, threadsOption});
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The deck to import (*.marc)."));

    const auto usageError = [](const QString &message) {
        EConsoleReporter::printLine(QStringLiteral("error: %1\nRun 'marc-import --help' for the options.").arg(message));
        return int(EImportSession::UsageError);
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return usageError(files.isEmpty() ? QStringLiteral("no deck given") : QStringLiteral("one deck at a time"));

    if (parser.isSet(threadsOption)) {
        bool ok = false;
        const int threads = parser.value(threadsOption).toInt(&ok);
        if (!ok || threads < 0)
            return usageError(QStringLiteral("--threads needs a whole number of 0 or more"));
        ESkain::setReadAheadThreads(threads);
    }

    EImportSession::Options options;
    options.fileName = files.constFirst();
    options.pluginPath = parser.isSet(pluginOption)
        ? parser.value(pluginOption)
        : QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/libmarcconvertor.so"));
    options.vtkFileName = parser.value(vtkOption);
    options.dump = parser.isSet(dumpOption);
    options.quiet = parser.isSet(quietOption);
    return EImportSession(options).run();
}
