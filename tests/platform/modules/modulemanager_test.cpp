// The module manager against the fake plug-in module: loading, finding,
// creating plug-ins by factory name, releasing and unloading.
#include "automation/contract/plugin_znx_intf.h"
#include "platform/modules/hymodulemanager.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QWidget>
#include <cmath>
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Drives THYModuleManager through real shared libraries: tests copy the fake plug-in under a
// chosen file name, load the copy, and create objects by a factory name that follows that file
// name. The copies run in the test's own process and report their destroy, controller-free and
// unload steps to a log file, whose path they get from the environment. A test reads that log back
// to check the order of teardown, which return values alone would not show. Other tests offer
// files that must be refused and check that the manager keeps none of them.
class ModuleManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = kvltest::makeTempDir(QStringLiteral("modules"));
        log = dir + QStringLiteral("/calls.log");
        // Set before the test body runs, so it is in place when the first copy is loaded.
        qputenv("KVL_FAKEPLUGIN_LOG", log.toLocal8Bit());
    }
    void TearDown() override { qunsetenv("KVL_FAKEPLUGIN_LOG"); }

    // A copy of the fake module under the given file name.
    QString module(const QString &fileName)
    {
        const QString path = dir + QLatin1Char('/') + fileName;
        // The name may hold a subdirectory, as "sub/plugin_fake_xform.so" does, and QFile::copy
        // makes no directories.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // EXPECT, since ASSERT needs a function returning void. QFile::copy does not overwrite, so
        // a name can be used once per directory.
        EXPECT_TRUE(QFile::copy(QStringLiteral(KVL_FAKEPLUGIN), path));
        return path;
    }
    QStringList calls() const
    {
        // Skipping empty parts drops the one after the last newline.
        return QString::fromUtf8(kvltest::readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString dir;
    QString log;
};

TEST_F(ModuleManagerTest, LoadsFindsAndCreatesByFactoryNameIgnoringCase)
{
    THYModuleManager mm;
    const QString file = module(QStringLiteral("plugin_Fake_get.so"));
    THYModule *m = mm.LoadModule(file);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mm.GetModuleCount(), 1);
    // Loading again, or under another spelling of the same path, gives the same module.
    EXPECT_EQ(mm.LoadModule(file), m);
    EXPECT_EQ(mm.FindModule(dir + QStringLiteral("/./plugin_Fake_get.so")), m);
    EXPECT_EQ(mm.FindModule(dir + QStringLiteral("/other.so")), nullptr);
    // The factory name keeps the file name's case; the creation below asks in capitals and must
    // still match.
    EXPECT_EQ(m->Controller()->FactoryName(0), QStringLiteral("plugin_Fake_get"));

    IHYVisualPlugin *p = nullptr;
    mm.CreateVisualPlugin(QStringLiteral("PLUGIN_FAKE_GET"), p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mm.InstanceCount(), 1);
    auto *plugin = HYQueryInterface<Ivdx_plugin>(p);
    EXPECT_EQ(plugin->getType(), QStringLiteral("get"));
    EXPECT_EQ(plugin->getModuleTitle(), QStringLiteral("plugin_Fake_get"));
    EXPECT_NE(HYQueryInterface<Ivdx_get>(p), nullptr);
    // An interface the object does not implement is an error at the caller.
    EXPECT_THROW(HYQueryInterface<Ivdx_put>(p), EHYException);

    // Takes the pointer by reference: besides destroying the object it sets p to null.
    mm.ReleaseInstance(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm.InstanceCount(), 0);
    EXPECT_TRUE(calls().contains(QStringLiteral("plugin_Fake_get destroy")));

    IHYVisualPlugin *none = nullptr;
    EXPECT_THROW(mm.CreateVisualPlugin(QStringLiteral("plugin_other"), none), EHYException);
    // A failed creation leaves the caller's pointer null.
    EXPECT_EQ(none, nullptr);
}

TEST_F(ModuleManagerTest, UnloadFreesLeftoverObjectsBeforeClosingAndSignals)
{
    const QString a = module(QStringLiteral("plugin_fake_put.so"));
    const QString b = module(QStringLiteral("sub/plugin_fake_xform.so"));
    THYModuleManager mm;
    QSignalSpy unloaded(&mm, &THYModuleManager::AfterUnloadModule);
    mm.LoadModule(a);
    mm.LoadModule(b);
    EXPECT_EQ(mm.GetModuleCount(), 2);
    // Not released on purpose, so that UnloadModules finds an object still alive.
    IHYVisualPlugin *p = nullptr;
    mm.CreateVisualPlugin(QStringLiteral("plugin_fake_xform"), p);
    ASSERT_NE(p, nullptr);

    mm.UnloadModules();
    EXPECT_EQ(mm.GetModuleCount(), 0);
    ASSERT_EQ(unloaded.count(), 2);
    // Modules go in reverse order of loading: b, loaded last, is signalled first. The signal
    // carries the canonical path, so the expected one is resolved too.
    EXPECT_EQ(unloaded.at(0).at(0).toString(), QFileInfo(b).canonicalFilePath());
    EXPECT_EQ(unloaded.at(1).at(0).toString(), QFileInfo(a).canonicalFilePath());

    // The object went before the module's code did, and the library is closed.
    const QStringList c = calls();
    // indexOf gives -1 for a line that was not logged. With destroyed at least 0, the "greater
    // than" checks below also prove that the later lines exist.
    const qsizetype destroyed = c.indexOf(QStringLiteral("plugin_fake_xform destroy"));
    const qsizetype freed = c.indexOf(QStringLiteral("plugin_fake_xform controller-free"));
    ASSERT_GE(destroyed, 0);
    ASSERT_GT(freed, destroyed);
    // RTLD_NOLOAD loads nothing: it returns a handle only if the library is still mapped, so null
    // means it was closed.
    EXPECT_EQ(dlopen(QFile::encodeName(b).constData(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the module is still mapped after unloading";
    const qsizetype unload = c.indexOf(QStringLiteral("plugin_fake_xform unload"));
    EXPECT_GT(unload, freed);
}

TEST_F(ModuleManagerTest, RefusesFilesThatAreNoModules)
{
    THYModuleManager mm;
    const QString text = dir + QStringLiteral("/plugin_text.so");
    kvltest::writeFile(text, "not a library");
    EXPECT_THROW(mm.LoadModule(text), EHYException);
    EXPECT_THROW(mm.LoadModule(dir + QStringLiteral("/plugin_missing.so")), EHYException);

    // A real shared library without the export.
    Dl_info info{};
    // dladdr names the library that holds an address. The cast picks the double overload of
    // std::cos, whose address would otherwise be ambiguous.
    ASSERT_NE(dladdr(reinterpret_cast<void *>(static_cast<double (*)(double)>(&std::cos)), &info), 0);
    try {
        mm.LoadModule(QString::fromLocal8Bit(info.dli_fname));
        FAIL() << "a library without HYGetModuleController was loaded";
    } catch (const EHYException &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("HYGetModuleController"))) << e.message().toStdString();
    }
    EXPECT_EQ(mm.GetModuleCount(), 0);
}

TEST_F(ModuleManagerTest, PanelIsShownInsideTheHostsWidgetAndTakenOutAgain)
{
    THYModuleManager mm;
    mm.LoadModule(module(QStringLiteral("plugin_fake_onevent.so")));
    IHYVisualPlugin *p = nullptr;
    mm.CreateVisualPlugin(QStringLiteral("plugin_fake_onevent"), p);
    {
        QWidget host;
        p->ShowParented(&host);
        EXPECT_EQ(host.findChildren<QWidget *>(Qt::FindDirectChildrenOnly).size(), 1);
        // Must come while host lives: a QWidget deletes its remaining children when it is
        // destroyed.
        p->ShowParented(nullptr);
        EXPECT_TRUE(host.findChildren<QWidget *>(Qt::FindDirectChildrenOnly).isEmpty());
    }
    // The host widget is gone; the plug-in object is still the module's to free.
    EXPECT_EQ(mm.InstanceCount(), 1);
    mm.ReleaseInstance(p);
    EXPECT_EQ(mm.InstanceCount(), 0);
}

} // namespace

// A module built against another contract is refused with its versions
// named, before anything of it is called, and closed again.
TEST_F(ModuleManagerTest, ModulesOfAnotherContractAreRefused)
{
    THYModuleManager mm;
    const struct {
        const char *file;
        const char *version;
    } cases[] = {{KVL_CONTRACT_V0, "1 or older"}, {KVL_CONTRACT_V1, "version 1,"}};
    for (const auto &c : cases) {
        try {
            mm.LoadModule(QString::fromUtf8(c.file));
            // ADD_FAILURE does not return, so the remaining case still runs.
            ADD_FAILURE() << c.file << " was loaded";
        } catch (const EHYException &e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.version))) << e.message().toStdString();
            // The message must name both sides: the module's version and the host's own.
            EXPECT_TRUE(e.message().contains(QStringLiteral("uses version %1").arg(HYContractVersion)))
                << e.message().toStdString();
        }
        EXPECT_EQ(dlopen(c.file, RTLD_NOW | RTLD_NOLOAD), nullptr) << c.file << " is still mapped";
    }
    EXPECT_EQ(mm.GetModuleCount(), 0);
    // A module of this contract loads.
    EXPECT_NE(mm.LoadModule(module(QStringLiteral("plugin_fake_get.so"))), nullptr);
}
