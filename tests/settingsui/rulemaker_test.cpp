// "Regelmakaren": step numbering, the step kind from the plug-in's name,
// fresh step identifiers, and a step whose plug-in is not there.
#include "app/maindm.h"
#include "app/runstatus.h"
#include "automation/dmplugins.h"
#include "foundation/paramstr.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "settingsui/rulemaker.h"
#include "testenv.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Builds the plug-in module over a temporary work folder, with a fixed list of available plug-ins
// instead of those found on the machine.
class RuleMaker : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = kvltest::makeTempDir(QStringLiteral("base"));
        // Comes before the modules are built, so that the work folder argument is in place
        // whatever they read while starting.
        SetProgramArguments({QStringLiteral("kvarnlink"), QStringLiteral("/workfolder"), base});
        dm = std::make_unique<TMainDM>();
        plugins = std::make_unique<TDMPlugins>();
        // Drops what the module may have listed itself; the five names below are then the whole
        // list, among them "annat", which has no plugin_ prefix.
        plugins->CDSAvailablePlugins.EmptyDataSet();
        for (const char *name : {"plugin_GET_dir", "plugin_put_ftp", "plugin_xform_csv", "plugin_transform_x", "annat"})
            plugins->CDSAvailablePlugins.AppendRecord({QString(), QLatin1String(name)});
    }
    // The modules go first, in the reverse order of creation, and then the global arguments and
    // run status they may have used are put back.
    void TearDown() override
    {
        plugins.reset();
        dm.reset();
        SetProgramArguments(QStringList{QStringLiteral("test")});
        RunStatus::reset();
    }
    // Reads the current record, so the caller must place the cursor first; right after
    // AddPluginExecute it is on the new step.
    QString item(const char *f) const { return plugins->RuleItems.FieldByName(QLatin1String(f))->AsString(); }

    QString base;
    ui::TestDialogService dialogs;
    ui::ScopedDialogService scoped{dialogs};
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TDMPlugins> plugins;
};

TEST_F(RuleMaker, StepKindFromPluginName)
{
    struct Case {
        const char *name;
        const char *type;
    };
    // The kind is the word straight after "plugin_", in any letter case and matched by its
    // beginning: "plugin_getter" counts as get, and transform gives xform. "get_plugin" gives
    // nothing, since the prefix has to come first.
    const Case cases[] = {
        {"plugin_GET_something", "get"},
        {"Plugin_Put_ftp", "put"},
        {"plugin_xform_csv", "xform"},
        {"PLUGIN_TRANSFORM_x", "xform"},
        {"plugin_getter", "get"},
        {"plugin_other", ""},
        {"get_plugin", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TFormRuleMaker::PluginTypeFromName(QLatin1String(c.name)), QLatin1String(c.type)) << c.name;
}

TEST_F(RuleMaker, StepsAreNumberedAfterTheGreatestAndNeverReuseAnIdentifier)
{
    plugins->Rules.AppendRecord({QStringLiteral("R2"), QString(), 0});
    plugins->RuleItems.AppendRecord({QStringLiteral("R2"), 7, QString(), QString(), QStringLiteral("x"), 1});
    plugins->Rules.AppendRecord({QStringLiteral("R1"), QString(), 1});
    // Makes R1 the current rule, which is the one the new steps are attached to.
    ASSERT_TRUE(plugins->Rules.Locate(QStringLiteral("RuleName"), QStringLiteral("R1")));
    // A folder left by a removed step of another rule.
    QDir().mkpath(QDir(dm->getRuleFolder()).filePath(QStringLiteral("R2/8")));

    TFormRuleMaker page(*plugins);
    // 7 belongs to a step of R2 and 8 to the leftover folder, so the first step takes 3. The
    // second passes over 7, 8 and the now used 3 and takes 9; the third takes 11. That uses up all
    // eight draws, so one draw too many would find the list empty.
    QList<int> draws = {7, 8, 3, 7, 8, 3, 9, 11};
    page.Draw = [&] { return draws.takeFirst(); };
    page.SelectPlugin(QStringLiteral("plugin_GET_dir"));
    page.AddPluginExecute();
    EXPECT_EQ(item("RULE_ITEM_ORDER"), QStringLiteral("1"));
    EXPECT_EQ(item("RULE_ITEM_NAME"), QStringLiteral("3"));
    EXPECT_EQ(item("RULE_ITEM_PLUGIN_TYPE"), QStringLiteral("get"));
    EXPECT_EQ(item("rulename"), QStringLiteral("R1"));

    // After steps 1 and 5 the next is 6.
    plugins->RuleItems.Edit();
    // Opens a gap: the only step of R1 now has order 5. Counting rows would give 2 next, while the
    // greatest order plus one gives 6.
    plugins->RuleItems.FieldByName(QStringLiteral("RULE_ITEM_ORDER"))->SetAsInteger(5);
    plugins->RuleItems.Post();
    page.SelectPlugin(QStringLiteral("annat"));
    page.AddPluginExecute();
    page.AddPluginExecute();
    QStringList orders, names;
    // SetRecNo counts from 1. The loop ends on the last step, whose plug-in is "annat", and the
    // empty type checked after the loop is read there.
    for (int row = 0; row < plugins->RuleItems.RecordCount(); ++row) {
        plugins->RuleItems.SetRecNo(row + 1);
        orders.append(item("RULE_ITEM_ORDER"));
        names.append(item("RULE_ITEM_NAME"));
    }
    EXPECT_EQ(orders, (QStringList{QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7")}));
    EXPECT_EQ(names, (QStringList{QStringLiteral("3"), QStringLiteral("9"), QStringLiteral("11")}));
    EXPECT_TRUE(item("RULE_ITEM_PLUGIN_TYPE").isEmpty());
}

TEST_F(RuleMaker, StepWithoutItsPluginSaysSoAndOpensNothing)
{
    plugins->Rules.AppendRecord({QStringLiteral("R1"), QString(), 1});
    plugins->RuleItems.AppendRecord(
        {QStringLiteral("R1"), 5, QString(), QString(), QStringLiteral("plugin_saknas"), 1});
    TFormRuleMaker page(*plugins);
    int panels = 0;
    // Replaces the settings panel and counts how often it would have opened.
    plugins->ExecSettingsDialog = [&](TFormDisplayPluginSettings &) {
        ++panels;
        return 2;
    };
    // The selected plug-in is available, but the step refers to plugin_saknas. The message must
    // name the step's plug-in, not the selected one.
    page.SelectPlugin(QStringLiteral("plugin_put_ftp"));
    page.ShowSettingsExecute();
    EXPECT_EQ(panels, 0);
    ASSERT_EQ(dialogs.messages.size(), size_t(1));
    EXPECT_TRUE(dialogs.messages[0].text.contains(QStringLiteral("plugin_saknas")));
    // The action stays usable after the refusal, so the operator can try again on another step.
    EXPECT_TRUE(page.ShowSettings->isEnabled());
}

} // namespace
