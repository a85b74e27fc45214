/*
 * Loads real shared libraries through EPluginManager and checks which it accepts, refuses and
 * owns, then follows where an importer's reports end up. The paths of the libraries are macros
 * that the build must define. A load that succeeds returns a plugin kept by the manager; a refused
 * one returns null and leaves the reason in errorString(). Reports made by an importer go through
 * its plugin to the manager's log, unless setReporter() sends them elsewhere. Managers are local
 * to the tests, so no plugin or log entry passes from one to another.
 */
#include <eidataimportor.h>
#include <eidataimportplugin.h>
#include <eiplugin.h>
#include <epluginmanager.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <utility>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

// An importer that only reports, to see where its reports go.
class ReportingImportor : public EIDataImportor
{
public:
    // The plugin may be null: the importer then has no reporter and its reports are dropped.
    explicit ReportingImportor(EIPlugin *plugin) : EIDataImportor(plugin) {}
    const QString &errorMessage() override { return m_message; }
    bool importData(const QString &fileName) override
    {
        // Each import makes exactly these two reports, which the tests below count on. The file is
        // never opened, so any name will do.
        setStatusText(QStringLiteral("reading %1").arg(fileName));
        appendDataItemInfo(QStringLiteral("Items"), 3);
        return true;
    }

private:
    QString m_message;
};

using Entry = EImportLog::Entry;

} // namespace

TEST(PluginManager, LoadsThePluginAndOwnsIt)
{
    // Declared outside the block so that it outlives the manager. A QPointer turns null when its
    // object is destroyed, which shows the deletion without touching freed memory.
    QPointer<QObject> watch;
    {
        EPluginManager manager;
        EIPlugin *plugin = manager.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH));
        ASSERT_NE(plugin, nullptr) << qPrintable(manager.errorString());
        EXPECT_EQ(plugin->pluginManager(), &manager);
        EXPECT_EQ(manager.plugins(), QList<EIPlugin *>{plugin});
        watch = plugin;
    }
    EXPECT_TRUE(watch.isNull()) << "the manager deletes its plugins";
}

TEST(PluginManager, EachLoadMakesANewPlugin)
{
    EPluginManager manager;
    EIPlugin *first = manager.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH));
    EIPlugin *second = manager.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);

    QPointer<QObject> watch(first);
    EXPECT_TRUE(manager.deletePlugin(first));
    EXPECT_TRUE(watch.isNull());
    // The pointer is stale by now, so the manager may look for it among its plugins but must not
    // follow it.
    EXPECT_FALSE(manager.deletePlugin(first));
    EXPECT_EQ(manager.plugins(), QList<EIPlugin *>{second});
}

TEST(PluginManager, ReportsLibrariesThatAreNoPlugins)
{
    EPluginManager manager;
    EXPECT_EQ(manager.loadPlugin(QStringLiteral("/nonexistent/libnothing.so")), nullptr);
    EXPECT_FALSE(manager.errorString().isEmpty());

    // This library exists but lacks the entry point, so the load fails at a later step than for
    // the missing file above.
    EXPECT_EQ(manager.loadPlugin(QStringLiteral(NOENTRY_PLUGIN_PATH)), nullptr);
    EXPECT_TRUE(manager.errorString().contains(QStringLiteral("no initPlugin"))) << qPrintable(manager.errorString());
    EXPECT_TRUE(manager.plugins().isEmpty());
}

// The loader would wait for a FIFO's writer, or read a device: refused at once.
TEST(PluginManager, RefusesAPathThatIsNoRegularFile)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("plugin.so"));
    // Nothing ever opens the other end, so a manager that opened this path for reading in the
    // usual way would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const auto &[path, reason] : {std::pair{fifo, QStringLiteral("not a regular file")},
                                       std::pair{QStringLiteral("/dev/null"), QStringLiteral("not a regular file")},
                                       std::pair{dir.path(), QStringLiteral("Is a directory")}}) {
        // A new manager for each path, so the reason read below cannot be left over from the path
        // before.
        EPluginManager manager;
        EXPECT_EQ(manager.loadPlugin(path), nullptr) << qPrintable(path);
        EXPECT_EQ(manager.errorString(), reason) << qPrintable(path);
    }
}

// Loading it would crash the host (here: its initPlugin aborts).
TEST(PluginManager, RefusesALibraryBuiltAgainstAnotherQtBeforeLoadingIt)
{
    EPluginManager manager;
    const QString path = QStringLiteral(OTHER_QT_PLUGIN_PATH);
    EXPECT_EQ(manager.loadPlugin(path), nullptr);
    // With OTHER_QT_MAJOR 5 on a Qt 6 host, the message says "is built against Qt 5, and this host
    // runs Qt 6".
    EXPECT_EQ(manager.errorString(), QStringLiteral("%1 is built against Qt %2, and this host runs Qt %3: the plugin "
                                                    "must be built against the host's Qt")
                                         .arg(path)
                                         .arg(OTHER_QT_MAJOR)
                                         .arg(QT_VERSION_MAJOR));
    // RTLD_NOLOAD returns a handle only for a library already in the process and loads nothing
    // itself, so null shows that the library is not there.
    EXPECT_EQ(::dlopen(OTHER_QT_PLUGIN_PATH, RTLD_LAZY | RTLD_NOLOAD), nullptr) << "the library was loaded";
    EXPECT_TRUE(manager.plugins().isEmpty());
}

TEST(PluginManager, ImportersReportToTheManagersLogInOrder)
{
    EPluginManager manager;
    EIPlugin *plugin = manager.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH));
    ASSERT_NE(plugin, nullptr);
    // Both importers hang on one plugin and so share one log. Declared after the manager, they are
    // destroyed before it and its plugin.
    ReportingImportor first(plugin);
    ReportingImportor second(plugin);
    EXPECT_EQ(first.plugin(), plugin);
    first.importData(QStringLiteral("a"));
    second.importData(QStringLiteral("b"));
    const QList<Entry> expected{{Entry::StatusText, QStringLiteral("reading a"), 0},
                                {Entry::DataItemInfo, QStringLiteral("Items"), 3},
                                {Entry::StatusText, QStringLiteral("reading b"), 0},
                                {Entry::DataItemInfo, QStringLiteral("Items"), 3}};
    EXPECT_EQ(manager.importLog().entries(), expected);
}

TEST(PluginManager, AnImporterCanReportElsewhereOrNowhere)
{
    EPluginManager manager;
    EIPlugin *plugin = manager.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH));
    ASSERT_NE(plugin, nullptr);
    // Declared before the importer that reports to it, so it is destroyed after that importer.
    EImportLog own;
    ReportingImportor importor(plugin);
    importor.setReporter(&own);
    importor.importData(QStringLiteral("a"));
    importor.setReporter(nullptr);
    importor.importData(QStringLiteral("b"));
    // Two entries, both from "a": the import of "b" ran with no reporter. The manager's log got
    // neither.
    EXPECT_EQ(own.entries().size(), 2);
    EXPECT_TRUE(manager.importLog().entries().isEmpty());

    ReportingImportor orphan(nullptr);
    EXPECT_EQ(orphan.reporter(), nullptr);
    EXPECT_TRUE(orphan.importData(QStringLiteral("c")));
}
