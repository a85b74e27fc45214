/*
 * Checks the plugin through the interfaces a host sees: its texts, its Qt meta-object, its casts,
 * the importers it creates and the file names it accepts. Most tests use the plugin that the
 * shared fixture loads through the manager. One follows an import from the plugin to the manager's
 * log. The deletion tests instead call the library's entry function for a plugin of their own,
 * because they destroy it themselves and the manager must not hold it too.
 */
#include <eidataimportor.h>
#include <eidataimportplugin.h>
#include <eiplugin.h>
#include <epluginmanager.h>

#include "importfixture.h"
#include "loadedplugin.h"

#include <namedcase.h>

#include <gtest/gtest.h>

#include <QLibrary>
#include <QPointer>

#include <memory>

namespace {

using PluginTest = LoadedPluginTest;

TEST_F(PluginTest, DescribesItselfAndItsFiles)
{
    EXPECT_EQ(plugin->description(),
              QStringLiteral("Marc Format Data File Convertor.\nCan import marc format data file."));
    EXPECT_EQ(importPlugin->importFileFilter(), QStringLiteral("MARC Data File(*.marc)"));
}

// Equal method and property counts mean that the class adds no signals, slots, invokable methods
// or properties of its own to those of QObject. The superclass check shows that EIPlugin does not
// appear in the meta-object chain.
TEST_F(PluginTest, MetaObjectIsTheClassOwnAboveQObject)
{
    const QMetaObject *meta = plugin->metaObject();
    EXPECT_STREQ(meta->className(), "EMarcConvertPlugin");
    EXPECT_EQ(meta->superClass(), &QObject::staticMetaObject);
    EXPECT_EQ(meta->methodCount(), QObject::staticMetaObject.methodCount());
    EXPECT_EQ(meta->propertyCount(), QObject::staticMetaObject.propertyCount());
    EXPECT_EQ(meta->classInfoCount(), 0);
    EXPECT_EQ(meta->enumeratorCount(), 0);
    EXPECT_EQ(meta->constructorCount(), 0);
}

// The casts go by the names the meta-object code knows. EIPlugin is a C++ base but is not among
// them, so asking for it by name gives null; dynamic_cast is the way to get from one interface to
// the other.
TEST_F(PluginTest, CastsByClassName)
{
    EXPECT_EQ(plugin->qt_metacast(nullptr), nullptr);
    EXPECT_EQ(plugin->qt_metacast("EMarcConvertPlugin"), static_cast<void *>(plugin));
    EXPECT_EQ(plugin->qt_metacast("EIDataImportPlugin"), static_cast<void *>(importPlugin));
    // Were the two addresses equal, the check on EIDataImportPlugin above could not tell an
    // adjusted pointer from an unadjusted one.
    EXPECT_NE(static_cast<void *>(importPlugin), static_cast<void *>(plugin)) << "the second base has an offset";
    EXPECT_EQ(plugin->qt_metacast("QObject"), static_cast<void *>(plugin));
    EXPECT_EQ(plugin->qt_metacast("EIPlugin"), nullptr);
    EXPECT_EQ(plugin->qt_metacast("EMarcImportor"), nullptr);
    EXPECT_TRUE(plugin->inherits("EMarcConvertPlugin"));
}

// The importers are owned by the caller, and two calls must not return the same object, or both
// unique_ptrs would delete it.
TEST_F(PluginTest, EveryImporterIsNewAndKnowsThePlugin)
{
    std::unique_ptr<EIDataImportor> first(importPlugin->createImportor());
    std::unique_ptr<EIDataImportor> second(importPlugin->createImportor());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    // Through the second base the importer still gets the whole plugin.
    EXPECT_EQ(first->plugin(), plugin);
    EXPECT_EQ(second->plugin(), plugin);
    EXPECT_STREQ(first->metaObject()->className(), "EMarcImportor");
    EXPECT_EQ(first->metaObject()->superClass(), &QObject::staticMetaObject);
    EXPECT_EQ(first->qt_metacast("EMarcImportor"), static_cast<void *>(first.get()));
    EXPECT_EQ(first->qt_metacast("EIDataImportor"), nullptr);
    EXPECT_TRUE(first->errorMessage().isEmpty());
}

// The importer is used after its plugin has been deleted, so neither importData nor errorMessage
// may go through the plugin pointer. The fixture's plugin and importPlugin must not be used after
// the deletion either.
TEST_F(PluginTest, ImporterOutlivesItsPlugin)
{
    std::unique_ptr<EIDataImportor> importor(importPlugin->createImportor());
    ASSERT_TRUE(manager.deletePlugin(plugin));
    EXPECT_FALSE(importor->importData(QStringLiteral("/nonexistent/deck.marc")));
    EXPECT_EQ(importor->errorMessage(), QStringLiteral("Can not open data file: /nonexistent/deck.marc"));
}

// The whole road as a host takes it: the library loaded through the manager, an
// importer from the plugin, the host's project, and the reports in the manager's log.
TEST_F(PluginTest, ImportReportsReachTheManagersLog)
{
    DeckFiles files;
    const QString name = files.write("COORDINATES\n3 1\n1 0 0 0\nCONNECTIVITY\n1\n1 134 1 1 1 1\n");
    EProject project;
    std::unique_ptr<EIDataImportor> importor(importPlugin->createImportor());
    // No reporter is set on the importer here. The entries checked below can thus come only from
    // the reporter it obtained by way of the plugin and its manager.
    importor->project = &project;
    EXPECT_TRUE(importor->importData(name));
    EXPECT_TRUE(importor->errorMessage().isEmpty());
    EXPECT_EQ(storedNodes(project), std::vector<NodeRecord>{node(1, 0, 0, 0)});
    EXPECT_EQ(storedBricks(project), std::vector<BrickRecord>{tet(1, 1, 1, 1, 1)});
    EXPECT_EQ(manager.importLog().entries(),
              (QList<EImportLog::Entry>{NodeStatus, item("Node Data", 1), ElementStatus, item("Element Data", 1)}));
}

struct CanImportCase : cases::Named<CanImportCase> { // the file name asked about
    bool accepted;
};

class CanImportTest : public PluginTest, public ::testing::WithParamInterface<CanImportCase>
{};

TEST_P(CanImportTest, DecidesOnTheLastSuffixInAnyCase)
{
    EXPECT_EQ(importPlugin->canImport(QString::fromLatin1(GetParam().name)), GetParam().accepted);
}

// What counts is the text after the last dot of the last path component. A dot in a directory does
// not help, so "/dir.marc/model" is refused, and "a.marc/" has nothing after its slash. A trailing
// dot makes the suffix empty, as in "model.marc.". Nothing is required before the dot, so ".marc"
// is accepted, while "marc" without a dot is not.
const CanImportCase CanImportCases[] = {
    {"model.marc", true},
    {"model.MARC", true},
    {"Model.Marc", true},
    {"a.b.marc", true},
    {"C:/data/model.marc", true},
    {"/dir.x/mesh.marc", true},
    {"model", false},
    {"marc", false},
    {"MARC", false},
    {"", false},
    {"model.marc.bak", false},
    {"model.marcx", false},
    {"model.", false},
    {"model.marc.", false},
    {"a.b.", false},
    {"/dir.marc/model", false},
    {".marc", true},
    {"a..marc", true},
    {"a.marc/", false},
    {"a.", false},
};

// No name generator is given, so the tests are numbered: file names with dots or slashes are not
// valid in test names.
INSTANTIATE_TEST_SUITE_P(Names, CanImportTest, ::testing::ValuesIn(CanImportCases));

class DeletionTest : public ::testing::TestWithParam<const char *>
{};

// The parameter names the static type through which the plugin is deleted. Each of the three must
// run the complete destructor, which needs a virtual destructor in that base; the second base also
// has a different address from the object.
TEST_P(DeletionTest, ThroughEachBaseDestroysThePluginOnce)
{
    // The plugin is made outside the manager so that the test owns it.
    EPluginManager manager;
    EIPlugin *loaded = manager.loadPlugin(QStringLiteral(MARC_PLUGIN_PATH));
    ASSERT_NE(loaded, nullptr);
    using InitPlugin = EIPlugin *(*)(EPluginManager *);
    QLibrary library(QStringLiteral(MARC_PLUGIN_PATH));
    // Resolving the symbol loads the library if necessary. The QLibrary object does not unload it
    // when it goes out of scope, so the plugin held by the manager keeps its code.
    auto init = reinterpret_cast<InitPlugin>(library.resolve("initPlugin"));
    ASSERT_NE(init, nullptr);
    EIPlugin *plugin = init(&manager);
    ASSERT_NE(plugin, loaded) << "each call makes a new plugin";
    int destroyed = 0;
    // QObject emits destroyed from its destructor, so the counter shows how often that destructor
    // ran. The counter is captured by reference and has to outlive the plugin.
    QObject::connect(plugin, &QObject::destroyed, [&destroyed] { ++destroyed; });
    const QString base = QString::fromLatin1(GetParam());
    if (base == QLatin1String("EIPlugin"))
        delete plugin;
    else if (base == QLatin1String("QObject"))
        delete static_cast<QObject *>(plugin);
    else
        delete dynamic_cast<EIDataImportPlugin *>(plugin);
    // A cast that gave null would also be caught here: deleting null does nothing, and the count
    // would stay 0.
    EXPECT_EQ(destroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(Bases, DeletionTest, ::testing::Values("EIPlugin", "QObject", "EIDataImportPlugin"));

} // namespace
