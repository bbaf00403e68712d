// The plug-in host: module discovery, rule folders, the load gate and the
// unload timer, the settings panel, and the run's refusals and errors.
#include "automation/formdisplaypluginsettings.h"
#include "app/nestednode.h"
#include "foundation/exceptiontext.h"
#include "rulefixture.h"

#include <QScrollArea>
#include <QTimer>

namespace {

class PluginHost : public RuleFixture {};

TEST_F(PluginHost, DiscoveryListsModulesIgnoringCaseFolderFirstSorted)
{
    for (const char *f : {"plugin_b.so", "Plugin_A.SO", "plugin_x.txt", "other.so", "sub/plugin_c.so",
                          "sub/deeper/PLUGIN_D.so", "aaa/plugin_e.so", "plugin.so.bak"})
        kvltest::writeFile(folders.pluginFolder + QString::fromLatin1(f), "x");
    QDir().mkpath(folders.pluginFolder + QStringLiteral("plugin_folder.so")); // a folder, not a module
    dm->FindPlugins();
    QStringList names, files;
    for (dm->CDSAvailablePlugins.First(); !dm->CDSAvailablePlugins.Eof(); dm->CDSAvailablePlugins.Next()) {
        names << dm->CDSAvailablePlugins.FieldByName(QStringLiteral("PLUGIN_NAME"))->AsString();
        files << dm->CDSAvailablePlugins.FieldByName(QStringLiteral("PLUGIN_FILENAME"))->AsString();
    }
    EXPECT_EQ(names, QStringList({"Plugin_A", "plugin_b", "plugin_e", "plugin_c", "PLUGIN_D"}));
    EXPECT_EQ(files.at(0), folders.pluginFolder + QStringLiteral("Plugin_A.SO"));
    EXPECT_EQ(files.at(4), folders.pluginFolder + QStringLiteral("sub/deeper/PLUGIN_D.so"));
}

TEST_F(PluginHost, RuleFoldersFollowPostsAndDeletes)
{
    addRule(QStringLiteral("Order in"), 1);
    const QString folder = folders.ruleFolder + QStringLiteral("Order in");
    ASSERT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(modeOf(folder), mode_t(0700));

    // An empty name is refused; the row stays being added and gets no folder.
    dm->Rules.Append();
    EXPECT_EQ(errorOf([&] { dm->Rules.Post(); }), QStringLiteral("Namnet kan inte vara tomt!"));
    EXPECT_EQ(dm->Rules.State(), dsInsert);
    dm->Rules.Cancel();
    EXPECT_EQ(dm->Rules.RecordCount(), 1);

    // Names that are no folder names are refused; the row stays in edit.
    for (const QString &bad : {QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("."), QStringLiteral("x;y"),
                               QStringLiteral("tab\there"), QStringLiteral("back\\slash")}) {
        dm->Rules.Append();
        dm->Rules.FieldByName(QStringLiteral("RuleName"))->SetAsString(bad);
        EXPECT_TRUE(errorOf([&] { dm->Rules.Post(); }).startsWith(QStringLiteral("Ogiltigt namn på regel")))
            << bad.toStdString();
        EXPECT_EQ(dm->Rules.State(), dsInsert);
        dm->Rules.Cancel();
    }
    EXPECT_FALSE(QFileInfo::exists(folders.ruleFolder + QStringLiteral("a")));

    // Deleting a rule removes its whole folder, step folders and settings included.
    kvltest::writeFile(folder + QStringLiteral("/7/plugins.ini"), "[plugin_get_dir]\r\n");
    kvltest::writeFile(folder + QStringLiteral("/8/sub/x.txt"), "x");
    ASSERT_TRUE(dm->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("Order in")));
    dm->Rules.Delete();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(dm->Rules.RecordCount(), 0);
}

TEST_F(PluginHost, RuleItemsAreTheDetailOfTheCurrentRuleInRunOrder)
{
    addRule(QStringLiteral("A"), 0);
    addRule(QStringLiteral("B"), 1);
    ASSERT_TRUE(dm->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("A")));
    // A new item takes the current rule's name.
    dm->RuleItems.Append();
    dm->RuleItems.FieldByName(QStringLiteral("RULE_ITEM_NAME"))->SetAsInteger(2);
    dm->RuleItems.FieldByName(QStringLiteral("RULE_ITEM_ORDER"))->SetAsInteger(2);
    dm->RuleItems.Post();
    EXPECT_EQ(dm->RuleItems.FieldByName(QStringLiteral("rulename"))->AsString(), QStringLiteral("A"));
    addStep(QStringLiteral("A"), 1, QStringLiteral("plugin_x_get"), 1);
    addStep(QStringLiteral("B"), 3, QStringLiteral("plugin_y_put"), 1);
    ASSERT_TRUE(dm->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("A")));
    QStringList order;
    for (dm->RuleItems.First(); !dm->RuleItems.Eof(); dm->RuleItems.Next())
        order << dm->RuleItems.FieldByName(QStringLiteral("RULE_ITEM_NAME"))->AsString();
    EXPECT_EQ(order, QStringList({"1", "2"}));
    EXPECT_EQ(dm->getRuleItemFolder(), folders.ruleFolder + QStringLiteral("A/2"));

    // Renaming a rule makes a folder for the new name; the old one and the
    // items' rule name stay, so the items no longer belong to it.
    dm->Rules.Edit();
    dm->Rules.FieldByName(QStringLiteral("RuleName"))->SetAsString(QStringLiteral("A2"));
    dm->Rules.Post();
    EXPECT_TRUE(QFileInfo(folders.ruleFolder + QStringLiteral("A2")).isDir());
    EXPECT_TRUE(QFileInfo(folders.ruleFolder + QStringLiteral("A")).isDir());
    EXPECT_EQ(dm->RuleItems.RecordCount(), 0);
}

// A step without a name has no settings folder of its own: asked for one
// the host raises rather than give the rule's folder, and a run of the rule
// refuses the step before loading anything, settings in the rule's folder
// or not.
TEST_F(PluginHost, AStepWithoutANameHasNoSettingsFolder)
{
    fakeModule(QStringLiteral("plugin_src_get.so"));
    addRule(QStringLiteral("R"), 0);
    dm->RuleItems.Append();
    dm->RuleItems.FieldByName(QStringLiteral("RULE_ITEM_PLUGIN_NAME"))->SetAsString(QStringLiteral("plugin_src_get"));
    dm->RuleItems.FieldByName(QStringLiteral("RULE_ITEM_ORDER"))->SetAsInteger(1);
    dm->RuleItems.Post();
    kvltest::writeFile(folders.ruleFolder + QStringLiteral("R/plugins.ini"), "[plugin_src_get]\r\nnil=1\r\n");

    const QString error = errorOf([&] { dm->getRuleItemFolder(); });
    EXPECT_TRUE(error.endsWith(QStringLiteral("steget har inget namn och därmed ingen mapp för inställningar")))
        << error.toStdString();
    dm->RunRule(QStringLiteral("R"));
    EXPECT_TRUE(callLines().isEmpty()) << callLines().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral("har inget namn"))) << tree().toStdString();
    EXPECT_TRUE(tree().contains(QStringLiteral("kördes inte"))) << tree().toStdString();
}

TEST_F(PluginHost, ARuleFolderThatLeadsOutsideIsNeverDeleted)
{
    const QString outside = kvltest::makeTempDir(QStringLiteral("outside"));
    kvltest::writeFile(outside + QStringLiteral("/keep.txt"), "keep");
    ASSERT_TRUE(QFile::link(outside, folders.ruleFolder + QStringLiteral("Linked")));
    addRule(QStringLiteral("Linked"), 0);
    dm->Rules.Delete();
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    EXPECT_EQ(dm->Rules.RecordCount(), 0);
}

TEST_F(PluginHost, RunLoadsModulesTheTimerUnloadsThemAndTheNextRunWaits)
{
    fakeModule(QStringLiteral("plugin_src_get.so"));
    addRule(QStringLiteral("R"), 0);
    addStep(QStringLiteral("R"), 1, QStringLiteral("plugin_src_get"), 1, QStringLiteral("nil=1\n"));

    dm->RunRule(QStringLiteral("r")); // other letter case: the stored rule
    EXPECT_EQ(callsOf(QStringLiteral("plugin_src_get"), QStringLiteral("getFiles")).size(), 1);
    // Loaded until the unload timer fires; loading is not allowed meanwhile.
    EXPECT_EQ(dm->ModuleManager.GetModuleCount(), 1);
    EXPECT_FALSE(dm->allow_load);
    EXPECT_TRUE(dm->Timer1.isActive());
    EXPECT_EQ(dm->Timer1.interval(), 2000);
    EXPECT_EQ(dm->fPluginForm, nullptr);

    // A second run waits (the clock advances in 200 ms steps) until the
    // timer's tick has unloaded the module, then loads it again.
    const qint64 before = now;
    dm->RunRule(QStringLiteral("R"));
    EXPECT_GE(now - before, 2000);
    const QStringList c = callLines();
    EXPECT_EQ(c.count(QStringLiteral("plugin_src_get unload")), 1);
    EXPECT_EQ(c.count(QStringLiteral("plugin_src_get load")), 2);
    EXPECT_LT(c.indexOf(QStringLiteral("plugin_src_get unload")), c.lastIndexOf(QStringLiteral("plugin_src_get load")));

    letUnload();
    EXPECT_EQ(dm->ModuleManager.GetModuleCount(), 0);
    EXPECT_TRUE(dm->allow_load);
}

TEST_F(PluginHost, RuleWithoutItemsLoadsNothingAndAllowsLoadingAfterTheTimer)
{
    addRule(QStringLiteral("Empty"), 0);
    dm->RunRule(QStringLiteral("Empty"));
    EXPECT_TRUE(tree().contains(QStringLiteral("Kör regel: Empty")));
    EXPECT_EQ(dm->ModuleManager.GetModuleCount(), 0);
    EXPECT_FALSE(dm->allow_load);
    letUnload();
    EXPECT_TRUE(dm->allow_load);
}

TEST_F(PluginHost, SettingsPanelSavesOrCancelsAndItsUnloadIsAwaitedByARun)
{
    fakeModule(QStringLiteral("plugin_cfg_put.so"));
    dm->FindPlugins();
    ASSERT_TRUE(dm->CDSAvailablePlugins.Locate(QStringLiteral("PLUGIN_NAME"), QStringLiteral("plugin_cfg_put")));
    const QString prefs = base + QStringLiteral("/prefs");
    bool panelShown = false;
    dm->ExecSettingsDialog = [&](TFormDisplayPluginSettings &form) {
        panelShown = !form.DisplayContent->findChildren<QWidget *>().isEmpty();
        return 1;
    };
    dm->DisplaySettings(prefs);
    EXPECT_TRUE(panelShown);
    EXPECT_EQ(callsOf(QStringLiteral("plugin_cfg_put"), QStringLiteral("SetPrefsFolder")),
              QStringList({QStringLiteral("plugin_cfg_put SetPrefsFolder ") + prefs}));
    EXPECT_EQ(callsOf(QStringLiteral("plugin_cfg_put"), QStringLiteral("SaveSettings")).size(), 1);
    EXPECT_EQ(callsOf(QStringLiteral("plugin_cfg_put"), QStringLiteral("TestModule")).size(), 1);
    EXPECT_NE(dm->fPluginForm, nullptr);

    dm->ExecSettingsDialog = [](TFormDisplayPluginSettings &) { return 2; };
    dm->DisplaySettings(QString()); // the plug-in work folder
    EXPECT_EQ(callsOf(QStringLiteral("plugin_cfg_put"), QStringLiteral("CancelSettings")).size(), 1);
    EXPECT_TRUE(callLines().contains(QStringLiteral("plugin_cfg_put SetPrefsFolder ") + folders.pluginTmpFolder));
    EXPECT_EQ(dm->ModuleManager.InstanceCount(), 1); // the earlier object was released

    // The caller starts the unload timer; a rule started meanwhile waits for it.
    dm->StartUnloadTimer();
    addRule(QStringLiteral("Send"), 0);
    const qint64 before = now;
    dm->RunRule(QStringLiteral("Send"));
    EXPECT_GE(now - before, 2000);
    EXPECT_TRUE(callLines().contains(QStringLiteral("plugin_cfg_put unload")));
}

TEST_F(PluginHost, ASecondRunDuringARunIsRefusedAndAPendingUnloadWaits)
{
    fakeModule(QStringLiteral("plugin_a_onevent.so"));
    addRule(QStringLiteral("First"), 0);
    addStep(QStringLiteral("First"), 1, QStringLiteral("plugin_a_onevent"), 1, QStringLiteral("result=1\n"));
    addStep(QStringLiteral("First"), 2, QStringLiteral("plugin_a_onevent"), 2, QStringLiteral("result=1\n"));
    addRule(QStringLiteral("Second"), 0);
    // Both arrive while the first run's first step runs (with its module
    // loaded and its plug-in object made), as events handled meanwhile would.
    bool arrived = false;
    QObject::connect(&progress->Model(), &TProgressModel::itemAdded, dm.get(), [&](const QModelIndex &index) {
        if (arrived || index.data().toString() != QLatin1String("Event"))
            return;
        arrived = true;
        dm->Timer1Timer();
        dm->RunRule(QStringLiteral("Second"));
    });
    dm->RunRule(QStringLiteral("First"));
    EXPECT_TRUE(arrived);
    EXPECT_TRUE(tree().contains(QStringLiteral("Regeln 'Second' startades inte: en annan regel körs redan. [2]")))
        << tree().toStdString();
    EXPECT_FALSE(tree().contains(QStringLiteral("Kör regel: Second")));
    // The unload tick inside the run changed nothing: both steps ran.
    EXPECT_EQ(callsOf(QStringLiteral("plugin_a_onevent"), QStringLiteral("execute")).size(), 2);
    EXPECT_FALSE(callLines().contains(QStringLiteral("plugin_a_onevent unload")));
    EXPECT_TRUE(dm->Timer1.isActive());
}

TEST_F(PluginHost, RunErrorsReachTheCallerAfterTheUnloadTimerStarted)
{
    fakeModule(QStringLiteral("plugin_k_badkind.so"));
    fakeModule(QStringLiteral("plugin_l_liar.so"));
    addRule(QStringLiteral("Bad"), 0);
    addStep(QStringLiteral("Bad"), 1, QStringLiteral("plugin_k_badkind"), 1);
    addRule(QStringLiteral("Missing"), 0);
    addStep(QStringLiteral("Missing"), 2, QStringLiteral("plugin_k_badkind"), 1);
    addStep(QStringLiteral("Missing"), 3, QStringLiteral("plugin_nope"), 2);
    addRule(QStringLiteral("Liar"), 0);
    addStep(QStringLiteral("Liar"), 4, QStringLiteral("plugin_l_liar"), 1);

    const struct {
        QString rule;
        QString error;
    } cases[] = {
        {QStringLiteral("O'Neil"), QStringLiteral("Kunde inte hitta efterfrågad regel 'O''Neil'")},
        {QStringLiteral("Missing"),
         QStringLiteral("Kunde inte hitta inställt plugin för överföring av filer : plugin_nope")},
        {QStringLiteral("Bad"), QStringLiteral("Ingen känd plugintyp")},
        {QStringLiteral("Liar"), QStringLiteral("Interface not supported")},
    };
    for (const auto &c : cases) {
        letUnload();
        EXPECT_EQ(errorOf([&] { dm->RunRule(c.rule); }), c.error) << c.rule.toStdString();
        EXPECT_TRUE(dm->Timer1.isActive());
        EXPECT_EQ(dm->fPluginForm, nullptr);
        EXPECT_EQ(dm->ModuleManager.InstanceCount(), 0);
        // The rule's event is closed: the next event is not nested under it.
        progress->addEventItem(QStringLiteral("after ") + c.rule, false);
        EXPECT_EQ(progress->currentItem()->parent(), nullptr) << c.rule.toStdString();
    }
    letUnload();
    EXPECT_TRUE(dm->allow_load);
}

TEST_F(PluginHost, RuleParameters)
{
    dm->AddRuleParam(QStringLiteral("ordernr"), QStringLiteral("1001"));
    dm->AddRuleParam(QStringLiteral("file"), QStringLiteral("a.xml"));
    EXPECT_EQ(dm->CDSRuleKeyValues.RecordCount(), 2);
    dm->ClearRuleParams();
    EXPECT_EQ(dm->CDSRuleKeyValues.RecordCount(), 0);
    EXPECT_EQ(dm->ItemTypes.RecordCount(), 3);
}

} // namespace
