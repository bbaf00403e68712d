/*
 * Lets the user edit rules and their steps in the plug-in host's shared datasets and open a step's
 * settings panel. One grid shows the rules and one the steps, and the actions work on the same two
 * tables, so there is no separate model to keep in step. A new step takes its plug-in from the
 * list filled out of CDSAvailablePlugins and its name from NewRuleItemName, which looks at a
 * cloned cursor and at the rule folders on disk. Step settings are reached through the folder
 * names TRuleFolderPlan gives. GuiTimer ends the wait state that ShowSettingsExecute begins.
 */
#include "settingsui/rulemaker.h"

#include "app/maindm.h"
#include "automation/dmplugins.h"
#include "foundation/exceptiontext.h"
#include "platform/ui/guardedcommand.h"
#include "platform/ui/messagedlgsv.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/headerpanel.h"
#include "platform/win/exception.h"
#include "settingsui/rulefolderplan.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

TFormRuleMaker::TFormRuleMaker(TDMPlugins &plugins, QWidget *parent)
    : QWidget(parent),
      m_plugins(plugins),
      m_itemsSource(std::make_unique<TDataSource>(&plugins.RuleItems)),
      m_pluginsClone(std::make_unique<TClientDataSet>(QStringLiteral("PluginsClone")))
{
    setWindowTitle(QStringLiteral("Regelmakaren"));
    setObjectName(QStringLiteral("Regelmakaren"));
    Draw = [] { return int(QRandomGenerator::global()->bounded(32000)); };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    const THeaderPanel header = makeHeaderPanel(this, QStringLiteral("Regelmakaren"), 1.15, 0);
    header.frame->setObjectName(QStringLiteral("HeaderPanel"));
    layout->addWidget(header.frame);

    auto *ruleBar = new QToolBar(this);
    RemoveRule = ruleBar->addAction(QStringLiteral("T&a bort regel"));
    RemoveRule->setObjectName(QStringLiteral("RemoveRule"));
    layout->addWidget(ruleBar);

    m_rulesGrid = new TDBGrid(&plugins.DSRules,
                              {{QStringLiteral("RuleName"), QStringLiteral("Regel"), 200},
                               {QStringLiteral("RULE_IMPORT_OR_EXPORT"), QStringLiteral("Import"), 60, true}},
                              true, this);
    m_rulesGrid->setObjectName(QStringLiteral("RulesGrid"));
    // Only an explicit Yes lets the grid delete the rule; any other answer gives false.
    m_rulesGrid->ConfirmDelete = [] {
        return MessageDlgSv(QStringLiteral("Ta bort regeln?"), ui::MsgDlgType::Confirmation,
                            ui::MsgDlgBtn::Yes | ui::MsgDlgBtn::No)
            == ui::mrYes;
    };
    layout->addWidget(m_rulesGrid, 2);

    layout->addWidget(new QLabel(QStringLiteral("Tillgängliga plugin"), this));
    m_pluginList = new QListWidget(this);
    m_pluginList->setObjectName(QStringLiteral("PluginList"));
    layout->addWidget(m_pluginList, 1);

    auto *stepBar = new QToolBar(this);
    AddPlugin = stepBar->addAction(QStringLiteral("&Lägg till markerad"));
    AddPlugin->setObjectName(QStringLiteral("AddPlugin"));
    ShowSettings = stepBar->addAction(QStringLiteral("&Inställningar"));
    ShowSettings->setObjectName(QStringLiteral("ShowSettings"));
    RemovePlugin = stepBar->addAction(QStringLiteral("&Ta bort plugin"));
    RemovePlugin->setObjectName(QStringLiteral("RemovePlugin"));
    layout->addWidget(stepBar);

    m_itemsGrid = new TDBGrid(m_itemsSource.get(),
                              {{QStringLiteral("RULE_ITEM_ORDER"), QStringLiteral("#"), 30},
                               {QStringLiteral("RULE_ITEM_PLUGIN_NAME"), QStringLiteral("Plugin"), 121},
                               {QStringLiteral("RULE_ITEM_PLUGIN_TYPE"), QStringLiteral("Typ"), 50},
                               {QStringLiteral("RULE_ITEM_DESCRIPTION"), QStringLiteral("Beskrivning"), 194},
                               {QStringLiteral("RULE_ITEM_NAME"), QStringLiteral("Namn"), 103}},
                              false, this);
    m_itemsGrid->setObjectName(QStringLiteral("ItemsGrid"));
    layout->addWidget(m_itemsGrid, 2);

    // Single shot, because each timeout takes back exactly one wait cursor set by
    // ShowSettingsExecute.
    GuiTimer = new QTimer(this);
    GuiTimer->setSingleShot(true);
    connect(GuiTimer, &QTimer::timeout, this, &TFormRuleMaker::GuiTimerTimer);
    connect(AddPlugin, &QAction::triggered, this, [this] { RunGuarded([this] { AddPluginExecute(); }); });
    connect(RemovePlugin, &QAction::triggered, this, [this] { RunGuarded([this] { RemovePluginExecute(); }); });
    connect(ShowSettings, &QAction::triggered, this, [this] { RunGuarded([this] { ShowSettingsExecute(); }); });

    // The clone is a second cursor over the steps, so NewRuleItemName can read them without moving
    // the current row the grid shows. If the table is not open yet, that method makes the clone
    // later.
    if (plugins.RuleItems.Active())
        m_pluginsClone->CloneCursor(plugins.RuleItems, true);
    fillPlugins();
}

TFormRuleMaker::~TFormRuleMaker()
{
    // A running timer means the wait cursor is still set. Override cursors form an
    // application-wide stack, so without this the whole program would keep the wait cursor after
    // the page is gone.
    if (GuiTimer->isActive())
        QApplication::restoreOverrideCursor();
    // The items follow the current rule again once the page is gone.
    if (m_plugins.RuleItems.MasterSource() != &m_plugins.DSRules)
        m_plugins.RuleItems.SetMasterSource(&m_plugins.DSRules);
    // The grids go here and not with the other child widgets: m_itemsSource is a member and is
    // destroyed before QWidget's destructor deletes the children, which would leave the step grid
    // with a dangling source.
    delete m_itemsGrid;
    delete m_rulesGrid;
}

// Lists the names in table order and preselects the first, so that AddPluginExecute has a choice
// to work with. A closed table or a missing name field leaves the list empty.
void TFormRuleMaker::fillPlugins()
{
    m_pluginList->clear();
    TClientDataSet &list = m_plugins.CDSAvailablePlugins;
    if (!list.Active())
        return;
    TField *name = list.FindField(QStringLiteral("PLUGIN_NAME"));
    if (!name)
        return;
    for (int row = 0; row < list.RecordCount(); ++row)
        m_pluginList->addItem(list.TextAtRow(row, name->Index()));
    if (m_pluginList->count() > 0)
        m_pluginList->setCurrentRow(0);
}

// Gives an empty string when nothing is selected, which AddPluginExecute takes as nothing to add.
QString TFormRuleMaker::CurrentPlugin() const
{
    QListWidgetItem *item = m_pluginList->currentItem();
    return item ? item->text() : QString();
}

// An unknown name leaves the selection as it is.
void TFormRuleMaker::SelectPlugin(const QString &name)
{
    const auto found = m_pluginList->findItems(name, Qt::MatchExactly);
    if (!found.isEmpty())
        m_pluginList->setCurrentItem(found.first());
}

// Judges by the prefix, letter case ignored: "Plugin_GetFile" gives "get", and both
// "plugin_xform..." and "plugin_transform..." give "xform". An unrecognised name gives an empty
// type, and AddPluginExecute stores that as it is.
QString TFormRuleMaker::PluginTypeFromName(const QString &pluginName)
{
    const QString n = pluginName.toLower();
    if (n.startsWith(QLatin1String("plugin_get")))
        return QStringLiteral("get");
    if (n.startsWith(QLatin1String("plugin_put")))
        return QStringLiteral("put");
    if (n.startsWith(QLatin1String("plugin_xform")) || n.startsWith(QLatin1String("plugin_transform")))
        return QStringLiteral("xform");
    return QString();
}

QString TFormRuleMaker::NewRuleItemName()
{
    TClientDataSet &items = m_plugins.RuleItems;
    QSet<QString> taken;
    if (items.Active()) {
        // Catches up when the step table was opened after the page was built.
        if (!m_pluginsClone->Active())
            m_pluginsClone->CloneCursor(items, true);
        TField *f = m_pluginsClone->FieldByName(QStringLiteral("RULE_ITEM_NAME"));
        for (int row = 0; row < m_pluginsClone->RecordCount(); ++row)
            taken.insert(m_pluginsClone->TextAtRow(row, f->Index()).trimmed());
    }
    // Step folders stay on disk after their steps are removed; a new step
    // must not inherit one.
    const QString ruleFolder = MainDM ? MainDM->getRuleFolder() : QString();
    // The rule folders are listed once, before the draws, so each attempt only has to probe for
    // one name in each of them.
    QStringList ruleDirs;
    if (!ruleFolder.isEmpty())
        for (const QString &r : QDir(ruleFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            ruleDirs.append(QDir(ruleFolder).filePath(r));
    // The cap turns a full number range into an exception instead of an endless loop. With Draw's
    // 32000 values it allows about 31 draws per number on average.
    for (int attempt = 0; attempt < 1000000; ++attempt) {
        const QString name = QString::number(Draw());
        if (taken.contains(name))
            continue;
        bool onDisk = false;
        // All rule folders are probed, not just the current rule's, as a step name is unique over
        // all rules. If 17 is drawn and some rule has an entry "17", be it a file or a folder,
        // another number is drawn.
        for (const QString &d : ruleDirs)
            if (QFileInfo::exists(QDir(d).filePath(name))) {
                onDisk = true;
                break;
            }
        if (!onDisk)
            return name;
    }
    throw Exception(QStringLiteral("Inget ledigt stegnummer finns"));
}

void TFormRuleMaker::AddPluginExecute()
{
    TClientDataSet &rules = m_plugins.Rules;
    TClientDataSet &items = m_plugins.RuleItems;
    const QString plugin = CurrentPlugin();
    if (!rules.Active() || rules.IsEmpty() || !items.Active() || plugin.isEmpty())
        return;
    // The rule is posted before the step is made: the post of a newly inserted rule drops steps
    // left under its name, and would take this one along.
    if (rules.State() == dsEdit || rules.State() == dsInsert)
        rules.Post();
    // The new step goes last by highest order plus one, not by row count: orders 1, 2 and 5 give
    // 6, and a rule without steps gives 1. Text that is no number counts as 0.
    int max = 0;
    TField *order = items.FieldByName(QStringLiteral("RULE_ITEM_ORDER"));
    for (int row = 0; row < items.RecordCount(); ++row)
        max = std::max(max, items.TextAtRow(row, order->Index()).toInt());
    // Drawn before Append, so that a failure to find a free number leaves no half-made row behind.
    const QString name = NewRuleItemName();
    items.Append();
    items.FieldByName(QStringLiteral("RULE_ITEM_NAME"))->SetAsString(name);
    items.FieldByName(QStringLiteral("rulename"))
        ->SetAsString(rules.FieldByName(QStringLiteral("RuleName"))->AsString());
    items.FieldByName(QStringLiteral("RULE_ITEM_PLUGIN_NAME"))->SetAsString(plugin);
    items.FieldByName(QStringLiteral("RULE_ITEM_PLUGIN_TYPE"))->SetAsString(PluginTypeFromName(plugin));
    order->SetAsInteger(max + 1);
    items.Post();
}

void TFormRuleMaker::RemovePluginExecute()
{
    TClientDataSet &items = m_plugins.RuleItems;
    if (!items.Active() || items.IsEmpty())
        return;
    if (items.State() == dsEdit || items.State() == dsInsert)
        items.Cancel();
    // Asked again because cancelling a row that was still being inserted can leave the table
    // empty.
    if (!items.IsEmpty())
        items.Delete();
}

void TFormRuleMaker::ShowSettingsExecute()
{
    TClientDataSet &rules = m_plugins.Rules;
    TClientDataSet &items = m_plugins.RuleItems;
    if (!rules.Active() || rules.IsEmpty() || !items.Active() || items.IsEmpty())
        return;
    const QString plugin = items.FieldByName(QStringLiteral("RULE_ITEM_PLUGIN_NAME"))->AsString();
    TClientDataSet &list = m_plugins.CDSAvailablePlugins;
    bool found = false;
    if (list.Active()) {
        TField *name = list.FindField(QStringLiteral("PLUGIN_NAME"));
        for (int row = 0; name && row < list.RecordCount(); ++row)
            if (list.TextAtRow(row, name->Index()).compare(plugin, Qt::CaseInsensitive) == 0) {
                // Rows are counted from 0 but record numbers from 1, so row 0 becomes record 1.
                // The plug-in's row is made current here because DisplaySettings below is handed
                // nothing but a folder.
                list.SetRecNo(row + 1);
                found = true;
                break;
            }
    }
    if (!found) {
        MessageDlgSv(QStringLiteral("Det finns inget plugin med namnet %1").arg(plugin), ui::MsgDlgType::Error,
                     ui::MsgDlgBtn::OK);
        return;
    }
    // Cursor and button stay in this state when the method returns; GuiTimerTimer resets both. The
    // catch below falls through to the timer start, so a reported error ends the wait too.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ShowSettings->setEnabled(false);
    try {
        // A rule or step renamed in the open dialog keeps its settings in
        // the folder it had until OK; the panel works on a copy that OK
        // writes back and Cancel drops.
        const QString rule = rules.FieldByName(QStringLiteral("RuleName"))->AsString();
        const QString step = items.FieldByName(QStringLiteral("RULE_ITEM_NAME"))->AsString().trimmed();
        // The name checked is the one on disk, since that is what becomes part of the path.
        if (!TDMPlugins::IsValidRuleName(TRuleFolderPlan::DiskNameOf(rule)))
            throw Exception(QStringLiteral("Regelns namn kan inte vara ett mappnamn"));
        if (step.isEmpty())
            throw Exception(QStringLiteral("Steget har inget namn"));
        // If rule "A" was renamed to "B" in the open dialog, its step "17" resolves to "A/17", and
        // the panel is given a copy of that folder. The rule folder is joined without a separator,
        // so it has to end with one.
        const QString folder = MainDM->getRuleFolder() + TRuleFolderPlan::DiskStepOf(rule, step);
        m_plugins.DisplaySettings(TRuleFolderPlan::PanelFolder(folder));
    } catch (const std::exception &e) {
        MessageDlgSv(messageOf(e), ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    }
    // Half a second longer than the unload delay, so the button comes back after the unload timer
    // started below is due.
    GuiTimer->setInterval(TDMPlugins::UnloadDelayMs + 500);
    m_plugins.StartUnloadTimer();
    GuiTimer->start();
}

// Has to run once for each ShowSettingsExecute that set the cursor, or the override stack gets out
// of balance.
void TFormRuleMaker::GuiTimerTimer()
{
    ShowSettings->setEnabled(true);
    QApplication::restoreOverrideCursor();
}
