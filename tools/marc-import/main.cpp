/*
 * Turns the command line of the deck importer into the options of one EImportSession and runs it.
 * main() parses the arguments, refuses combinations that make no sense, fills the options and
 * hands them to checkOutputs(), which looks at the output names before the import starts. Faults
 * in the command line end with the UsageError status, a place that cannot be written with Failed;
 * otherwise the result of run() is the exit status. An empty output name in the options means that
 * the output is not wanted, so main() refuses empty values while it still knows which options were
 * given.
 */
#include "econsolereporter.h"
#include "eimportsession.h"
#include "eoutputfile.h"

#include <decodestring.h>
#include <epluginlocation.h>
#include <eskain.h>
#include <ethreadfanout.h>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <vector>

#include <sys/stat.h>

namespace {

// One wanted output, kept with its option so that messages can quote the command line.
// checkOutputs() enters --dump with the file name -, which lets it be compared with other outputs
// that go to stdout.
struct Output {
    QString option; // as the user wrote it, "--vtk"
    QString fileName;
    // --dump names no file: it writes to stdout.
    QString shown() const { return option == QLatin1String("--dump") ? option : option + QLatin1Char(' ') + fileName; }
};

// Two outputs that would write one file: the same inode, or one path that does
// not exist yet.
bool sameOutput(const QString &a, const QString &b)
{
    // The name - means stdout and equals itself alone: - and ./- are two outputs, the second a
    // file of that name. Without this test the path comparison below would take - for a file in
    // the working directory.
    if (a == QLatin1String("-") || b == QLatin1String("-"))
        return a == b;
    // The path comparison matches out.vtk with its absolute spelling while neither exists yet;
    // isSameFile() adds names that differ but lead to one existing file, such as a hard link.
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath() || EOutputFile::isSameFile(a, b);
}

// What stands at a name, symlinks followed: 0 for nothing.
mode_t fileType(const QString &fileName)
{
    struct stat status;
    // A failure of stat() gives 0 whatever its cause, a directory that may not be searched as well
    // as a missing name. The mask drops the permission bits, so the result can be compared with
    // S_IFREG and its like.
    return ::stat(decodeString(fileName).constData(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

// Why the export's file would hold a format that its name's suffix does not
// name (every reader after goes by the suffix), or empty: no suffix, the
// format's own, stdout, or a device or FIFO, which is written as it is.
QString suffixError(const Output &output)
{
    const bool vtk = output.option == QLatin1String("--vtk");
    const bool vtu = output.option == QLatin1String("--vtu");
    // --rewrite and --dump leave here, as no suffix is asked of them. Past this line the option is
    // --vtk, --vtu or --mesh, so !vtk && !vtu below stands for --mesh.
    if ((!vtk && !vtu && output.option != QLatin1String("--mesh")) || output.fileName == QLatin1String("-"))
        return QString();
    const mode_t type = fileType(output.fileName);
    // The part after the last dot counts, in lower case. For --vtk, MODEL.VTK passes, run.2 has
    // the suffix 2 and is refused, and a plain run passes.
    const QString suffix = QFileInfo(output.fileName).suffix().toLower();
    // Type 0 is a file still to be created; its suffix is judged like that of a regular file.
    if ((type != 0 && type != S_IFREG) || suffix.isEmpty())
        return QString();
    if (vtk && suffix != QLatin1String("vtk"))
        return QStringLiteral("%1 would write legacy VTK into a file whose name says .%2: name it *.vtk (--vtu writes "
                              "VTK XML)")
            .arg(output.shown(), suffix);
    if (vtu && suffix != QLatin1String("vtu"))
        return QStringLiteral("%1 would write VTK XML into a file whose name says .%2: name it *.vtu (--vtk writes "
                              "legacy VTK)")
            .arg(output.shown(), suffix);
    if (!vtk && !vtu && suffix != QLatin1String("vtu") && suffix != QLatin1String("vtk"))
        return QStringLiteral("%1: .%2 names no format that --mesh writes: name it *.vtu (VTK XML) or *.vtk (legacy "
                              "VTK)")
            .arg(output.shown(), suffix);
    return QString();
}

// Checks every output before the import: none may replace a file that is read,
// and a place that cannot be written fails now, not after the work. 0 when all
// are fine, else the exit status, after the message.
int checkOutputs(const EImportSession::Options &options, const std::function<int(const QString &)> &usageError)
{
    // The rewrite goes in first. The pair loop below names the earlier output as the other one, so
    // testing outputs[j] for --rewrite is enough to find a clash with the rewritten deck.
    std::vector<Output> outputs;
    if (!options.rewriteFileName.isEmpty())
        outputs.push_back({QStringLiteral("--rewrite"), options.rewriteFileName});
    if (!options.vtkFileName.isEmpty())
        outputs.push_back({QStringLiteral("--vtk"), options.vtkFileName});
    if (!options.vtuFileName.isEmpty())
        outputs.push_back({QStringLiteral("--vtu"), options.vtuFileName});
    if (!options.meshFileName.isEmpty())
        outputs.push_back({QStringLiteral("--mesh"), options.meshFileName});
    if (options.dump)
        outputs.push_back({QStringLiteral("--dump"), QStringLiteral("-")});
    // The test for swapped names needs both signs: a rewrite file that exists is an ordinary
    // second run, and a missing deck alone says nothing about the order.
    const bool rewriting = !options.rewriteFileName.isEmpty();
    // "--rewrite deck.dat out.marc" would write over the deck: say the order.
    if (rewriting && fileType(options.fileName) == 0 && fileType(options.rewriteFileName) == S_IFREG)
        return usageError(QStringLiteral("--rewrite takes the output first, then the deck: --rewrite <out.marc> <deck> "
                                         "(%1 does not exist; %2 does)")
                              .arg(options.fileName, options.rewriteFileName));
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output &output = outputs[i];
        // Each output is compared with those before it, so a pair is looked at once.
        for (size_t j = 0; j < i; ++j) {
            if (!sameOutput(outputs[j].fileName, output.fileName))
                continue;
            if (output.fileName == QLatin1String("-"))
                return usageError(
                    QStringLiteral("%1 and %2 both write to stdout").arg(outputs[j].shown(), output.shown()));
            // The rewrite is the deck then imported.
            const QString other = outputs[j].option == QLatin1String("--rewrite")
                                      ? QStringLiteral("the deck %1").arg(outputs[j].fileName)
                                      : outputs[j].shown();
            // This clash is told without the pointer to --help that usageError() adds, but with
            // the same status.
            EConsoleReporter::printLine(QStringLiteral("error: ") + EOutputFile::sameFileError(output.shown(), other));
            return int(EImportSession::UsageError);
        }
        const bool isRewrite = output.option == QLatin1String("--rewrite");
        // The name - is put to isSameFile() as well; on a match the message adds (stdout), since
        // the user typed no file name there.
        if (EOutputFile::isSameFile(output.fileName, options.fileName)) {
            // With --rewrite the deck that gets imported is the rewrite, so for the other outputs
            // the file the user named is called the original deck.
            const QString other = QStringLiteral("%1 %2").arg(
                rewriting && !isRewrite ? QStringLiteral("the original deck") : QStringLiteral("the deck"),
                options.fileName);
            const QString shown =
                output.fileName == QLatin1String("-") ? output.option + QStringLiteral(" - (stdout)") : output.shown();
            EConsoleReporter::printLine(QStringLiteral("error: ") + EOutputFile::sameFileError(shown, other));
            return int(EImportSession::UsageError);
        }
    }
    // The rewrite is read back to be imported: it must become a regular file.
    const mode_t rewriteType = rewriting ? fileType(options.rewriteFileName) : 0;
    // Type 0 is a file to be created. A directory is let past this test too and goes on to the
    // placeError() check below; a FIFO or a device is refused here.
    if (rewriteType != 0 && rewriteType != S_IFREG && rewriteType != S_IFDIR)
        return usageError(QStringLiteral("--rewrite %1 is not a regular file: the rewrite is imported afterwards")
                              .arg(options.rewriteFileName));
    // The suffixes of the whole list are judged before the first place is tried, so a mistake in
    // the command line is reported ahead of a place that cannot be written.
    for (const Output &output : outputs) {
        const QString error = suffixError(output);
        if (!error.isEmpty())
            return usageError(error);
    }
    for (const Output &output : outputs) {
        const QString placeError = EOutputFile::placeError(output.fileName);
        if (!placeError.isEmpty()) {
            // The status is Failed rather than UsageError: the command was well formed, and it is
            // the place that stands in the way.
            EConsoleReporter::printLine(QStringLiteral("error: %1").arg(placeError));
            return int(EImportSession::Failed);
        }
    }
    // main() takes 0 as leave to go on, so the statuses returned above must differ from 0.
    return 0;
}

} // namespace

// The steps depend on their order: --help and --version are answered before a deck is asked for,
// and the outputs are checked once the options are complete.
int main(int argc, char *argv[])
{
    EThreadFanOut::oneMallocArenaUnderAddressLimit();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("marc-import"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MARC_IMPORT_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Imports a Marc input deck through the Marc data-import plugin into a new project, showing the plugin's "
        "status texts and counts on stderr, then a summary of what the project holds."));
    // Not addHelpOption(): it offers --help-all for Qt's own options, of which this tool has none.
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options."));
    // addVersionOption() registers the option with the parser itself, so it is absent from the
    // addOptions() list below, where the hand-made help option has to stand.
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption pluginOption(
        QStringLiteral("plugin"),
        QStringLiteral("Load the plugin from <path> (default: libmarcconvertor.so beside the host libraries)."),
        QStringLiteral("path"));
    const QCommandLineOption dumpOption(
        QStringLiteral("dump"),
        QStringLiteral("Write every stored record to stdout, one line each, nodes first; after a failed or "
                       "cancelled import too, to show what was kept."));
    const QCommandLineOption vtkOption(
        QStringLiteral("vtk"),
        QStringLiteral("Write the imported model as a VTK legacy unstructured grid (-: to stdout)."),
        QStringLiteral("file.vtk"));
    const QCommandLineOption rewriteOption(
        QStringLiteral("rewrite"),
        QStringLiteral("Write the deck, of any name, into <out.marc> in the dialect the importer reads (upper-case "
                       "keyword lines, element counts in the block headers), then import <out.marc>."),
        QStringLiteral("out.marc"));
    const QCommandLineOption preProcessorOption(
        QStringLiteral("pre-processor"),
        QStringLiteral("The deck is as a pre-processor writes it (any name, keyword lines in any letter case, element "
                       "counts 0): import it through the rewrite's edits of its bytes, writing nothing; with "
                       "--rewrite, the rewrite goes into <out.marc>, which is kept and imported."));
    const QCommandLineOption strictOption(
        QStringLiteral("strict"),
        QStringLiteral("Exit with 3 when the import (or the --mesh read) left something out or found something amiss, "
                       "each said in a line after the summary: element records passed over, elements that name "
                       "missing nodes, repeated node or element IDs, records of more nodes than their type takes; or "
                       "when a hint says why nothing was stored."));
    const QCommandLineOption vtuOption(
        QStringLiteral("vtu"),
        QStringLiteral("Write the imported model as a VTK XML unstructured grid, binary (-: to stdout)."),
        QStringLiteral("file.vtu"));
    const QCommandLineOption meshOption(
        QStringLiteral("mesh"),
        QStringLiteral("Write the deck's whole mesh, every element type of the element table, as VTK XML (or legacy "
                       "VTK for a name ending in .vtk; -: VTK XML to stdout); any name and dialect of deck, without a "
                       "rewrite."),
        QStringLiteral("file.vtu"));
    // The help text takes its number from ESetChoice::DefaultSets, so it follows when that
    // constant changes.
    const QCommandLineOption setsOption(
        QStringLiteral("sets"),
        QStringLiteral("The deck's element and node sets that the --mesh file carries as arrays set:NAME: all, none, "
                       "or names separated by commas (default: the first %1 in the deck's order).")
            .arg(ESetChoice::DefaultSets),
        QStringLiteral("all|none|names"));
    const QCommandLineOption vtuCompressOption(QStringLiteral("vtu-compress"),
                                               QStringLiteral("Compress the --vtu file's data with zlib."));
    const QCommandLineOption quietOption(QStringList{QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Show no status texts, counts or summary; errors still."));
    const QCommandLineOption threadsOption(
        QStringLiteral("threads"),
        // The default in words, not this machine's number: the man page is made from this text.
        QStringLiteral("Read the deck ahead on up to <n> worker threads (0: none; a deck takes at most %1; "
                       "default: the processors the process may run on, less one).")
            .arg(ESkain::readAheadThreadsPerScanner()),
        QStringLiteral("n"));
    // An option declared above but left out of this list would be refused as unknown.
    parser.addOptions({helpOption, pluginOption, dumpOption, vtkOption, vtuOption, vtuCompressOption, meshOption,
                       setsOption, rewriteOption, preProcessorOption, strictOption, quietOption, threadsOption});
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The deck to import (*.marc; any name with "
                                                                        "--pre-processor or --rewrite)."));

    // The program as the user started it: hinted commands name it so. A name
    // without a slash was found on PATH.
    const QString program = fileNameFromBytes(QByteArray(argv[0]));
    const QString shownProgram = program.contains(QLatin1Char('/')) ? program : QStringLiteral("marc-import");
    // Prints and also returns the status, so a caller can write return usageError(...). It holds
    // shownProgram by reference, which is valid for as long as main() runs, the call of
    // checkOutputs() included.
    const auto usageError = [&shownProgram](const QString &message) {
        EConsoleReporter::printLine(
            QStringLiteral("error: %1\nRun '%2 --help' for the options.").arg(message, shownProgram));
        return int(EImportSession::UsageError);
    };
    // From argv rather than QCoreApplication::arguments(): file names are the
    // bytes given, UTF-8 or not.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << fileNameFromBytes(QByteArray(argv[i]));
    // parse() hands a failure back, where process() would print Qt's own message and exit; this
    // way the error gets the form that usageError() gives it.
    if (!parser.parse(arguments)) {
        // Qt names an unknown option without its dashes.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString name = unknown.constFirst();
            const QString longForm = QStringLiteral("--") + name;
            // Finds out how the user wrote the name. For --foo or --foo=3 Qt reports foo and the
            // message shows --foo; for -x no argument matches --x, so it shows -x. The program's
            // name, first in the list, is skipped.
            const bool writtenLong = std::any_of(arguments.cbegin() + 1, arguments.cend(), [&](const QString &a) {
                return a == longForm || a.startsWith(longForm + QLatin1Char('='));
            });
            return usageError(
                QStringLiteral("Unknown option '%1'").arg(writtenLong ? longForm : QStringLiteral("-") + name));
        }
        return usageError(parser.errorText());
    }
    // A second value would silently win over the first.
    for (const QCommandLineOption *option :
         {&pluginOption, &vtkOption, &vtuOption, &meshOption, &setsOption, &rewriteOption, &threadsOption}) {
        const QString name = QStringLiteral("--") + option->names().constLast();
        if (parser.values(*option).size() > 1)
            return usageError(QStringLiteral("%1 is given more than once").arg(name));
        // An empty value, as in --vtk "", would reach the options as an empty name, which there
        // means that the output was not asked for, and the run would leave it out without a word.
        if (parser.isSet(*option) && parser.value(*option).isEmpty())
            return usageError(QStringLiteral("%1 needs a value").arg(name));
    }
    // showHelp() and showVersion() end the process. They come before the count of files, so both
    // work without a deck.
    if (parser.isSet(helpOption))
        parser.showHelp(0);
    if (parser.isSet(versionOption))
        parser.showVersion();
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return usageError(files.isEmpty() ? QStringLiteral("no deck given") : QStringLiteral("one deck at a time"));

    if (parser.isSet(vtuCompressOption) && !parser.isSet(vtuOption))
        return usageError(QStringLiteral("--vtu-compress needs --vtu"));
    // Without --sets the choice goes into the options as it was constructed.
    ESetChoice sets;
    if (parser.isSet(setsOption)) {
        if (!parser.isSet(meshOption))
            return usageError(QStringLiteral("--sets needs --mesh"));
        if (!sets.parse(parser.value(setsOption)))
            return usageError(QStringLiteral("--sets takes all, none, or set names separated by commas, none empty"));
    }

    if (parser.isSet(threadsOption)) {
        bool ok = false;
        const int threads = parser.value(threadsOption).toInt(&ok);
        // toInt() clears ok for 4x, 2.5 or a number too large for an int. A negative number
        // converts well, so it needs a test of its own.
        if (!ok || threads < 0)
            return usageError(QStringLiteral("--threads needs a whole number of 0 or more"));
        // This goes to ESkain directly and not through the options, so it is done before the
        // session runs. Without --threads the call is left out and the default stays.
        ESkain::setReadAheadThreads(threads);
    }

    EImportSession::Options options;
    options.programName = shownProgram;
    options.fileName = files.constFirst();
    options.pluginPath =
        parser.isSet(pluginOption) ? parser.value(pluginOption) : EPluginLocation::defaultImportPlugin();
    // value() gives an empty string for an option that was not set, which checkOutputs() reads as
    // an output not wanted.
    options.vtkFileName = parser.value(vtkOption);
    options.rewriteFileName = parser.value(rewriteOption);
    options.vtuFileName = parser.value(vtuOption);
    options.vtuCompress = parser.isSet(vtuCompressOption);
    options.meshFileName = parser.value(meshOption);
    options.sets = sets;
    options.dump = parser.isSet(dumpOption);
    options.quiet = parser.isSet(quietOption);
    options.strict = parser.isSet(strictOption);
    options.preProcessor = parser.isSet(preProcessorOption);

    // A status other than 0 comes with its message already printed, so it is passed on without
    // another.
    if (const int refused = checkOutputs(options, usageError))
        return refused;
    return EImportSession(options).run();
}
