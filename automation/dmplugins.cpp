#include "automation/dmplugins.h"

#include "app/progresssink.h"
#include "app/sendjournal.h"
#include "app/workareamovers.h"
#include "automation/contract/plugin_znx_intf.h"
#include "automation/formdisplaypluginsettings.h"
#include "automation/workarearunservices.h"
#include "foundation/exceptiontext.h"
#include "foundation/fileutil.h"
#include "foundation/log4u.h"
#include "foundation/privatefiles.h"
#include "platform/ledger/intentledger.h"
#include "platform/ui/dialogservice.h"
#include "platform/win/einouterror.h"
#include "platform/win/fileops.h"
#include "platform/win/systemerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/stat.h>

TDMPlugins *DMPlugins = nullptr;

namespace {

[[noreturn]] void fail(const QString &message) { throw Exception(message); }

// Reports what a listing of folder left where it was.
void reportSkipped(TProgressSink &progress, const QString &folder, const win::FileListing &listing)
{
    // A work-area folder that was never made holds nothing; one that
    // cannot be listed is an error.
    if (!listing.error.isEmpty() && !listing.missing)
        progress.reportError(listing.error, level::Error);
    for (const win::SkippedEntry &entry : listing.skipped)
        progress.reportError(win::skippedText(folder, entry), level::Error);
}

// The text in single quotes, a quote inside doubled.
QString quoted(const QString &text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString invalidRuleNameText(const QString &name)
{
    return QStringLiteral("Ogiltigt namn på regel: %1. Namnet får inte innehålla / \\ ; eller styrtecken och "
                          "får inte vara . eller ..")
        .arg(quoted(name));
}

Ivdx_delivery *deliveryOf(IHYVisualPlugin *form)
{
    void *delivery = nullptr;
    if (!form || !form->QueryInterface(Ivdx_delivery::IID, &delivery))
        return nullptr;
    return static_cast<Ivdx_delivery *>(delivery);
}

// Whether the file and the folder lie on different file systems (a move
// between them is a copy and a removal).
bool acrossFileSystems(const QString &file, const QString &folder)
{
    struct stat a {};
    struct stat b {};
    return ::stat(QFile::encodeName(file).constData(), &a) == 0
        && ::stat(QFile::encodeName(folder).constData(), &b) == 0 && a.st_dev != b.st_dev;
}

bool sameFile(const QString &a, const QString &b)
{
    const QString ca = QFileInfo(a).canonicalFilePath();
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

// Whether path lies strictly inside folder, both taken canonically.
bool liesInside(const QString &path, const QString &folder)
{
    const QString p = QFileInfo(path).canonicalFilePath();
    const QString f = QFileInfo(folder).canonicalFilePath();
    return !p.isEmpty() && !f.isEmpty() && p.startsWith(f + QLatin1Char('/'));
}

// The notices a plug-in object keeps for its last operation, each at its
// level (3 a warning, anything else an error).
void reportNotices(TProgressSink &progress, IHYVisualPlugin *form, const std::function<QString(const QString &)> &text)
{
    void *notices = nullptr;
    if (!form || !form->QueryInterface(Ivdx_notices::IID, &notices) || !notices)
        return;
    auto *n = static_cast<Ivdx_notices *>(notices);
    const int count = n->NoticeCount();
    for (int i = 0; i < count; ++i) {
        const int noticeLevel = n->NoticeLevel(i);
        progress.reportError(text(win::escapedControls(HYOwnedString(n->NoticeText(i)))),
                             noticeLevel == level::Warning ? level::Warning : level::Error);
    }
}

} // namespace

TDMPlugins::TDMPlugins(QObject *owner)
    : QObject(owner),
      Rules(QStringLiteral("Rules")),
      RuleItems(QStringLiteral("RuleItems")),
      CDSAvailablePlugins(QStringLiteral("CDSAvailablePlugins")),
      CDS_TRANSFORMED_FILES(QStringLiteral("CDS_TRANSFORMED_FILES")),
      CDSRuleKeyValues(QStringLiteral("CDSRuleKeyValues")),
      ItemTypes(QStringLiteral("ItemTypes"))
{
    DMPlugins = this;
    Now = [] {
        static QElapsedTimer clock;
        if (!clock.isValid())
            clock.start();
        return clock.elapsed();
    };
    Sleep = [](int ms) { QThread::msleep(quint64(ms)); };

    Timer1.setInterval(UnloadDelayMs);
    Timer1.setSingleShot(true);
    connect(&Timer1, &QTimer::timeout, this, &TDMPlugins::Timer1Timer);
    connect(&ModuleManager, &THYModuleManager::AfterUnloadModule, this, &TDMPlugins::ModuleManagerAfterUnloadModule);

    createTables();
    fPluginForm = nullptr;
    ItemTypes.AppendRecord({QStringLiteral("get"), QStringLiteral("GET")});
    ItemTypes.AppendRecord({QStringLiteral("xform"), QStringLiteral("Transformation")});
    ItemTypes.AppendRecord({QStringLiteral("put"), QStringLiteral("Put")});
    try {
        FindPlugins();
    } catch (const std::exception &e) {
        if (AppLogger())
            AppLogger()->LogError(QStringLiteral("Plug-in modules could not be listed: ") + messageOf(e));
    }
    allow_load = true;
}

TDMPlugins::~TDMPlugins()
{
    Timer1.stop();
    ReleasePluginForm();
    ModuleManager.blockSignals(true);
    ModuleManager.UnloadModules();
    if (DMPlugins == this)
        DMPlugins = nullptr;
}

void TDMPlugins::createTables()
{
    Rules.AddField(QStringLiteral("RuleName"), ftString, 50);
    Rules.AddField(QStringLiteral("RULE_DESCRIPTION"), ftString, 1024);
    Rules.AddField(QStringLiteral("RULE_IMPORT_OR_EXPORT"), ftInteger);
    Rules.CreateDataSet();
    Rules.BeforePost = [this](TClientDataSet &) { RulesBeforePost(); };
    Rules.AfterPost = [this](TClientDataSet &) { RulesAfterPost(); };
    Rules.BeforeDelete = [this](TClientDataSet &) { RulesBeforeDelete(); };
    DSRules.SetDataSet(&Rules);

    RuleItems.AddField(QStringLiteral("rulename"), ftString, 50);
    RuleItems.AddField(QStringLiteral("RULE_ITEM_NAME"), ftInteger);
    RuleItems.AddField(QStringLiteral("RULE_ITEM_DESCRIPTION"), ftString, 255);
    RuleItems.AddField(QStringLiteral("RULE_ITEM_PLUGIN_TYPE"), ftString, 30);
    RuleItems.AddField(QStringLiteral("RULE_ITEM_PLUGIN_NAME"), ftString, 255);
    RuleItems.AddField(QStringLiteral("RULE_ITEM_ORDER"), ftInteger);
    RuleItems.CreateDataSet();
    RuleItems.SetIndexFieldNames(QStringLiteral("rulename;RULE_ITEM_ORDER"));
    RuleItems.SetMasterFields(QStringLiteral("RuleName"));
    RuleItems.SetMasterSource(&DSRules);

    CDSAvailablePlugins.AddField(QStringLiteral("PLUGIN_FILENAME"), ftString, 1024);
    CDSAvailablePlugins.AddField(QStringLiteral("PLUGIN_NAME"), ftString, 255);
    CDSAvailablePlugins.AddField(QStringLiteral("PLUGIN_FILTER"), ftString, 255);
    CDSAvailablePlugins.AddField(QStringLiteral("PLUGIN_ENABLED"), ftBoolean);
    CDSAvailablePlugins.AddField(QStringLiteral("PLUGIN_ORDER"), ftInteger);
    CDSAvailablePlugins.AddField(QStringLiteral("PLUGIN_VERSION"), ftString, 20);
    CDSAvailablePlugins.AddField(QStringLiteral("PLUGIN_AVAILABLE"), ftBoolean);
    CDSAvailablePlugins.AddField(QStringLiteral("PLUGIN_ACTIVE"), ftBoolean);
    CDSAvailablePlugins.CreateDataSet();

    CDS_TRANSFORMED_FILES.AddField(QStringLiteral("filename"), ftString, 1024);
    CDS_TRANSFORMED_FILES.AddField(QStringLiteral("cachefile"), ftString, 1024);
    CDS_TRANSFORMED_FILES.CreateDataSet();

    CDSRuleKeyValues.AddField(QStringLiteral("akey"), ftString, 50);
    CDSRuleKeyValues.AddField(QStringLiteral("avalue"), ftString, 1024);
    CDSRuleKeyValues.CreateDataSet();

    ItemTypes.AddField(QStringLiteral("itemtype"), ftString, 30);
    ItemTypes.AddField(QStringLiteral("itemname"), ftString, 50);
    ItemTypes.CreateDataSet();
}

// ---------------------------------------------------------------------------
// Collaborators

void TDMPlugins::SetServices(IRuleRunServices *services) { m_services = services; }

IRuleRunServices &TDMPlugins::Services()
{
    if (m_services)
        return *m_services;
    if (!m_ownServices)
        m_ownServices = std::make_unique<TWorkAreaRunServices>();
    return *m_ownServices;
}

// ---------------------------------------------------------------------------
// Modules

void TDMPlugins::FindPlugins()
{
    CDSAvailablePlugins.EmptyDataSet();
    QStringList visited;
    fileSearch(Services().getPluginFolder(), QStringLiteral("plugin*.so"), true, visited);
}

void TDMPlugins::FileSearch(const QString &PathName, const QString &filename, bool InDir)
{
    QStringList visited;
    fileSearch(PathName, filename, InDir, visited);
}

void TDMPlugins::fileSearch(const QString &pathName, const QString &mask, bool inDir, QStringList &visited)
{
    const QString folder = IncludeTrailingPathDelimiter(pathName);
    // A folder reached twice (through a link) is searched once.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || visited.contains(canonical))
        return;
    visited << canonical;
    for (const QString &name : win::listFolder(folder, mask, win::ListItem::Files)) {
        CDSAvailablePlugins.Append();
        CDSAvailablePlugins.FieldByName(QStringLiteral("PLUGIN_FILENAME"))->SetAsString(folder + name);
        CDSAvailablePlugins.FieldByName(QStringLiteral("PLUGIN_NAME"))->SetAsString(QFileInfo(name).completeBaseName());
        CDSAvailablePlugins.Post();
    }
    if (!inDir)
        return;
    for (const QString &sub : win::listFolder(folder, QStringLiteral("*"), win::ListItem::Folders))
        fileSearch(folder + sub, mask, true, visited);
}

void TDMPlugins::ReleasePluginForm()
{
    if (fPluginForm)
        ModuleManager.ReleaseInstance(fPluginForm);
    fPluginForm = nullptr;
}

void TDMPlugins::StartUnloadTimer()
{
    m_unloadDue = Now() + UnloadDelayMs;
    Timer1.start();
}

void TDMPlugins::Timer1Timer()
{
    Timer1.stop();
    // Never inside a run: the run's end starts the timer again. Never while
    // a settings panel is open: its closing starts the timer again.
    if (m_running)
        return;
    if (m_panelOpen) {
        m_unloadHeld = true;
        return;
    }
    ReleasePluginForm();
    ModuleManager.UnloadModules();
    if (ModuleManager.GetModuleCount() == 0)
        allow_load = true;
}

void TDMPlugins::ModuleManagerAfterUnloadModule()
{
    if (ModuleManager.GetModuleCount() == 0)
        allow_load = true;
}

// ---------------------------------------------------------------------------
// Settings panel

void TDMPlugins::DisplaySettings(const QString &prefsfolder)
{
    if (m_running || m_waiting)
        fail(QStringLiteral("En regel körs. Inställningarna kan visas när regeln är klar."));
    if (m_panelOpen)
        fail(QStringLiteral("Inställningarna för ett plugin visas redan."));
    const QString folder = prefsfolder.isEmpty() ? Services().getPluginTmpFolder() : prefsfolder;
    if (!CDSAvailablePlugins.Active() || CDSAvailablePlugins.IsEmpty())
        fail(QStringLiteral("Inget plugin är valt"));
    const QString file = CDSAvailablePlugins.FieldByName(QStringLiteral("PLUGIN_FILENAME"))->AsString();
    const QString name = CDSAvailablePlugins.FieldByName(QStringLiteral("PLUGIN_NAME"))->AsString();
    if (!ModuleManager.FindModule(file))
        ModuleManager.LoadModule(file);

    // The unload timer holds while the panel is open: the module and the
    // object behind the panel stay until the panel is closed.
    QScopedValueRollback<bool> panelOpen(m_panelOpen, true);
    TFormDisplayPluginSettings form(Services().dialogParent());
    ReleasePluginForm();
    ModuleManager.CreateVisualPlugin(name, fPluginForm, nullptr);
    Ivdx_plugin *plugin = HYQueryInterface<Ivdx_plugin>(fPluginForm);
    // The panel logs what a user's action in it could not do.
    plugin->setLogFile(Services().getLogFile());
    plugin->SetPrefsFolder(folder);
    fPluginForm->ShowParented(form.DisplayContent);
    form.TakePanelCaption();
    form.SetVerticalRange(800);
    int result = 2;
    try {
        if (ExecSettingsDialog)
            result = ExecSettingsDialog(form);
        else if (!ui::isHeadless())
            result = form.exec();
    } catch (...) {
        if (fPluginForm)
            fPluginForm->ShowParented(nullptr);
        throw;
    }
    // The panel belongs to the module: out of the dialog before it goes.
    if (fPluginForm)
        fPluginForm->ShowParented(nullptr);
    if (result == 1)
        plugin->SaveSettings();
    else
        plugin->CancelSettings();
    plugin->TestModule();
    // An unload that fell due while the panel was open follows now.
    if (m_unloadHeld) {
        m_unloadHeld = false;
        StartUnloadTimer();
    }
}

// ---------------------------------------------------------------------------
// Parameters

void TDMPlugins::AddRuleParam(const QString &aKey, const QString &aValue)
{
    CDSRuleKeyValues.Append();
    CDSRuleKeyValues.FieldByName(QStringLiteral("akey"))->SetAsString(aKey);
    CDSRuleKeyValues.FieldByName(QStringLiteral("avalue"))->SetAsString(aValue);
    CDSRuleKeyValues.Post();
}

void TDMPlugins::ClearRuleParams() { CDSRuleKeyValues.EmptyDataSet(); }

// ---------------------------------------------------------------------------
// Rules and their folders

bool TDMPlugins::IsValidRuleName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(';') || c.unicode() < 32
            || c.unicode() == 127 || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

void TDMPlugins::RulesBeforePost()
{
    // Refused before it is stored: the row stays in the grid with what was
    // typed, and no nameless rule is ever saved.
    const QString name = Rules.FieldByName(QStringLiteral("RuleName"))->AsString();
    if (name.isEmpty())
        fail(QStringLiteral("Namnet kan inte vara tomt!"));
    if (!IsValidRuleName(name))
        fail(invalidRuleNameText(name));
    // One rule per name, letter case aside: the name is the rule's folder and
    // the link of its steps, so a second rule of a name would share the
    // first one's steps and settings, and deleting either would take them.
    // A rules.txt that holds a name twice is refused at load.
    const TField *field = Rules.FieldByName(QStringLiteral("RuleName"));
    const int current = Rules.State() == dsInsert ? -1 : Rules.CurrentRow();
    for (int row = 0; row < Rules.RecordCount(); ++row)
        if (row != current && Rules.TextAtRow(row, field->Index()).compare(name, Qt::CaseInsensitive) == 0)
            fail(QStringLiteral("Det finns redan en regel med namnet %1.").arg(name));
}

void TDMPlugins::RulesAfterPost()
{
    ForcePrivateDirectories(Services().getRuleFolder() + Rules.FieldByName(QStringLiteral("RuleName"))->AsString());
}

void TDMPlugins::RulesBeforeDelete()
{
    const QString name = Rules.FieldByName(QStringLiteral("RuleName"))->AsString();
    RemoveRuleFolder(name);
    DeleteRuleItems(name);
}

void TDMPlugins::DeleteRuleItems(const QString &rulename)
{
    if (!RuleItems.Active())
        return;
    RuleItems.CheckBrowseMode();
    TDataSource *master = RuleItems.MasterSource();
    RuleItems.SetMasterSource(nullptr);
    const auto restore = qScopeGuard([this, master] { RuleItems.SetMasterSource(master); });
    // Exactly the rows the rule's grid and its run see.
    while (RuleItems.Locate(QStringLiteral("rulename"), rulename))
        RuleItems.Delete();
}

void TDMPlugins::RemoveRuleFolder(const QString &name)
{
    if (name.isEmpty())
        return;
    const QString ruleFolder = Services().getRuleFolder();
    const QString folder = ruleFolder + name;
    if (!QFileInfo(folder).exists() && !QFileInfo(folder).isSymLink())
        return;
    // Only a folder of the rule folder itself is ever removed.
    if (!IsValidRuleName(name) || !liesInside(folder, ruleFolder) || QFileInfo(folder).isSymLink()) {
        if (AppLogger())
            AppLogger()->LogWarn(
                QStringLiteral("Mappen för regeln %1 ligger utanför regelmappen och behålls: %2")
                    .arg(quoted(name), folder));
        return;
    }
    if (!QDir(folder).removeRecursively())
        throw EInOutError(QStringLiteral("Kunde inte ta bort mappen %1").arg(folder));
}

QString TDMPlugins::ruleItemFolder(const QString &ruleName, const QString &itemName)
{
    if (!IsValidRuleName(ruleName))
        fail(invalidRuleNameText(ruleName));
    // A step without a name has no folder of its own: the rule's folder
    // would be taken for its settings.
    if (itemName.trimmed().isEmpty())
        fail(QStringLiteral("Regeln %1: steget har inget namn och därmed ingen mapp för inställningar")
                 .arg(quoted(ruleName)));
    return Services().getRuleFolder() + ruleName + QLatin1Char('/') + itemName;
}

QString TDMPlugins::getRuleItemFolder()
{
    return ruleItemFolder(Rules.FieldByName(QStringLiteral("RuleName"))->AsString(),
                          RuleItems.FieldByName(QStringLiteral("RULE_ITEM_NAME"))->AsString());
}

// ---------------------------------------------------------------------------
// The rule run

QString TDMPlugins::stepWorkFolder()
{
    // Each step its own: what one step left is never another's.
    return Services().getPluginTmpFolder() + m_runRuleName + QLatin1Char('/') + m_runItemName + QLatin1Char('/');
}

QString TDMPlugins::stepScope() const
{
    return QStringLiteral("step:") + m_runRuleName + QLatin1Char('/') + m_runItemName;
}

QString TDMPlugins::stepText(const QString &text) const
{
    return QStringLiteral("Regel %1, steg %2 (%3): %4")
        .arg(quoted(m_runRuleName), m_runItemName, m_runPluginName, text);
}

void TDMPlugins::handLedger()
{
    if (Ivdx_delivery *delivery = deliveryOf(fPluginForm))
        delivery->setIntentLedger(Services().getIntentLedger(), stepScope());
}

void TDMPlugins::waitUntilUnloaded()
{
    // A pending unload (the end of an earlier run, or a settings panel)
    // falls due here; nothing else may load modules meanwhile.
    while (!allow_load || Timer1.isActive()) {
        QCoreApplication::processEvents();
        if (allow_load && !Timer1.isActive())
            break;
        if (Timer1.isActive()) {
            if (Now() >= m_unloadDue) {
                Timer1Timer();
                continue;
            }
        } else if (!allow_load) {
            // Nothing is due that would allow loading again: unload now.
            Timer1Timer();
            continue;
        }
        Sleep(200);
    }
}

void TDMPlugins::RunRule(const QString &rulename)
{
    if (m_running || m_waiting) {
        Progress()->reportError(
            QStringLiteral("Regeln %1 startades inte: en annan regel körs redan.").arg(quoted(rulename)), level::Error);
        return;
    }
    if (m_panelOpen) {
        // Its modules stay loaded while the panel is open: a run would wait
        // inside the panel's dialog for ever.
        Progress()->reportError(
            QStringLiteral("Regeln %1 startades inte: inställningarna för ett plugin visas.").arg(quoted(rulename)),
            level::Error);
        return;
    }
    {
        QScopedValueRollback<bool> waiting(m_waiting, true);
        waitUntilUnloaded();
    }
    m_running = true;
    allow_load = false;
    rule_xform_run = false;
    TNestedEvent ruleEvent(*Progress(), QStringLiteral("Kör regel: ") + rulename);
    try {
        runRule(rulename);
    } catch (...) {
        endRun();
        throw;
    }
    endRun();
}

void TDMPlugins::endRun()
{
    ReleasePluginForm();
    m_running = false;
    StartUnloadTimer();
}

void TDMPlugins::runRule(const QString &rulename)
{
    if (!Rules.Locate(QStringLiteral("RuleName"), rulename, loCaseInsensitive))
        fail(QStringLiteral("Kunde inte hitta efterfrågad regel ") + quoted(rulename));
    const QString ruleName = Rules.FieldByName(QStringLiteral("RuleName"))->AsString();
    const int direction = Rules.FieldByName(QStringLiteral("RULE_IMPORT_OR_EXPORT"))->AsInteger();
    if (!IsValidRuleName(ruleName))
        fail(invalidRuleNameText(ruleName));

    // The steps in run order, taken once: what the rule editor does while
    // the run processes events does not change the run.
    std::vector<Step> steps;
    {
        TClientDataSet items;
        items.CloneCursor(RuleItems, true);
        items.SetIndexFieldNames(QStringLiteral("rulename;RULE_ITEM_ORDER"));
        items.SetFilter([&ruleName](TClientDataSet &ds) {
            return ds.FieldByName(QStringLiteral("rulename"))->AsString() == ruleName;
        });
        items.SetFiltered(true);
        for (items.First(); !items.Eof(); items.Next())
            steps.push_back({items.FieldByName(QStringLiteral("RULE_ITEM_PLUGIN_NAME"))->AsString(),
                             items.FieldByName(QStringLiteral("RULE_ITEM_NAME"))->AsString()});
    }

    // A step runs on the settings its panel stored in its folder; without
    // them it would do nothing and say nothing (a fetch that finds no
    // files). The rule does not run half set up.
    bool missing = false;
    for (const Step &step : steps) {
        const QString settings = step.itemName.trimmed().isEmpty()
            ? QString()
            : ruleItemFolder(ruleName, step.itemName) + QStringLiteral("/plugins.ini");
        if (!settings.isEmpty() && QFileInfo(settings).isFile())
            continue;
        missing = true;
        Progress()->reportError(
            settings.isEmpty()
                ? QStringLiteral("Regeln %1: ett steg (%2) har inget namn och därmed inga inställningar")
                      .arg(quoted(ruleName), win::escapedControls(step.pluginName))
                : QStringLiteral("Regeln %1: steget %2 (%3) har inga inställningar: %4 finns inte. Öppna stegets "
                                 "inställningar i Regelmakaren och spara dem med OK.")
                      .arg(quoted(ruleName), step.itemName, win::escapedControls(step.pluginName),
                           win::escapedName(settings)),
            level::Error);
    }
    if (missing) {
        Progress()->reportError(QStringLiteral("Regeln %1 kördes inte").arg(quoted(ruleName)), level::Error);
        return;
    }

    // A ledger that cannot be used is a failure of the run: it stops and
    // does no new work (said once in a run).
    try {
        runSteps(ruleName, direction, steps);
    } catch (const ELedgerFailure &e) {
        if (!e.repeated())
            Progress()->reportError(messageOf(e), level::Error);
        Progress()->reportError(QStringLiteral("Regeln %1 avbröts").arg(quoted(ruleName)), level::Error);
    }
}

void TDMPlugins::runSteps(const QString &ruleName, int direction, const std::vector<Step> &steps)
{
    IRuleRunServices &services = Services();
    // What a run that died left half moved is finished before new work
    // (its copies' temporary files are evidence until then).
    services.SettleMoves(*Progress(), direction);
    removeStaleTransfers(direction);

    // Load pass.
    Progress()->addEventItem(QStringLiteral("Laddar in plugin"), false);
    FindPlugins();
    Progress()->setEventCount(int(steps.size()));
    Progress()->reportError(QStringLiteral("Laddar in plugin"), level::Info);
    CDS_TRANSFORMED_FILES.EmptyDataSet();
    for (const Step &step : steps) {
        Progress()->StepIt();
        Progress()->reportError(QStringLiteral("Laddar : [") + step.pluginName + QLatin1Char(']'), level::Debug);
        if (!CDSAvailablePlugins.Locate(QStringLiteral("PLUGIN_NAME"), step.pluginName, loCaseInsensitive))
            fail(QStringLiteral("Kunde inte hitta inställt plugin för överföring av filer : ") + step.pluginName);
        const QString file = CDSAvailablePlugins.FieldByName(QStringLiteral("PLUGIN_FILENAME"))->AsString();
        if (!ModuleManager.FindModule(file))
            ModuleManager.LoadModule(file);
    }

    // Run pass.
    Progress()->addEventItem(QStringLiteral("Kör plugins"), false);
    Progress()->setEventCount(int(steps.size()));
    bool firstTransform = true;
    m_runDirection = direction;
    m_runRuleName = ruleName;
    for (const Step &step : steps) {
        m_runItemFolder = ruleItemFolder(ruleName, step.itemName);
        m_runItemName = step.itemName;
        m_runPluginName = step.pluginName;
        ReleasePluginForm();
        ModuleManager.CreateVisualPlugin(step.pluginName, fPluginForm, services.dialogParent());
        fPluginForm->SetPluginState(0);
        Ivdx_plugin *plugin = HYQueryInterface<Ivdx_plugin>(fPluginForm);
        const QString kind = HYOwnedString(plugin->getType());
        plugin->setLogFile(services.getLogFile());
        if (kind == vdxTypePut) {
            if (!rule_xform_run) {
                QString folder = services.getWorkFolder(direction, QStringLiteral("obehandlade"));
                QDir().mkpath(folder);
                CollectUnprocessedFiles(folder, QStringLiteral("*.*"), direction);
            }
            services.MoveTempFilesForArchiving(*Progress(), CDS_TRANSFORMED_FILES, direction, ruleName);
        }
        RunRulePart(firstTransform, kind);
        if (kind == vdxTypeXform)
            firstTransform = false;
    }
    if (direction == 1 && rule_xform_run)
        services.MoveTempFilesForImport(*Progress(), CDS_TRANSFORMED_FILES);
}

void TDMPlugins::removeStaleTransfers(int direction)
{
    // A copy cut short by a killed run (its temporary file beside the
    // target) would stay in the way of every later run; what a run of
    // ours left before this one started and no live process holds goes.
    const qint64 start = win::nowNs();
    QStringList removed;
    for (const char *sub : {"obehandlade", "behandlade", "felaktiga", "skickas", "skickat"}) {
        const QString folder =
            IncludeTrailingPathDelimiter(Services().getWorkFolder(direction, QString::fromLatin1(sub)));
        for (const QString &name : win::removeStaleTransfers(folder, start))
            removed << win::escapedName(folder + name);
    }
    if (!removed.isEmpty())
        Progress()->reportError(QStringLiteral("Ofullständiga kopior från en avbruten körning togs bort: ")
                                    + removed.join(QStringLiteral(", ")),
                                level::Warning);
}

void TDMPlugins::CollectUnprocessedFiles(QString &folder, const QString &mask, int direction)
{
    Progress()->reportError(QStringLiteral("Letar efter nya filer"), level::Detail);
    folder = Services().getWorkFolder(direction, QStringLiteral("obehandlade"));
    const win::FileListing listing = win::listRegularFiles(folder, mask);
    reportSkipped(*Progress(), folder, listing);
    for (const QString &name : listing.names) {
        // In the import area a "xformed_" file is the result of an earlier
        // run, waiting for the import: it is never taken as a source again.
        if (direction == 1 && name.startsWith(QLatin1String("xformed_"), Qt::CaseInsensitive))
            continue;
        CDS_TRANSFORMED_FILES.Append();
        CDS_TRANSFORMED_FILES.FieldByName(QStringLiteral("filename"))
            ->SetAsString(IncludeTrailingPathDelimiter(folder) + name);
        CDS_TRANSFORMED_FILES.Post();
    }
}

void TDMPlugins::RunRulePart(bool first_run, const QString &ruletype)
{
    const auto releaseAtEnd = qScopeGuard([this] { ReleasePluginForm(); });
    if (!fPluginForm)
        fail(QStringLiteral("Inget plugin är laddat"));
    if (!m_running) {
        // Outside a run: the current item of the current rule.
        m_runItemFolder = getRuleItemFolder();
        m_runDirection = Rules.FieldByName(QStringLiteral("RULE_IMPORT_OR_EXPORT"))->AsInteger();
        m_runRuleName = Rules.FieldByName(QStringLiteral("RuleName"))->AsString();
        m_runItemName = RuleItems.FieldByName(QStringLiteral("RULE_ITEM_NAME"))->AsString();
        m_runPluginName = RuleItems.FieldByName(QStringLiteral("RULE_ITEM_PLUGIN_NAME"))->AsString();
    }
    handLedger();
    fPluginForm->BeginStep();
    QCoreApplication::processEvents();

    if (ruletype == vdxTypeGet)
        runGet();
    else if (ruletype == vdxTypeXform)
        runXform(first_run);
    else if (ruletype == vdxTypePut)
        runPut();
    else if (ruletype == vdxTypeOnEvent)
        runOnEvent();
    else
        fail(QStringLiteral("Ingen känd plugintyp"));
}

void TDMPlugins::runGet()
{
    IRuleRunServices &services = Services();
    Ivdx_plugin *plugin = HYQueryInterface<Ivdx_plugin>(fPluginForm);
    plugin->SetPrefsFolder(m_runItemFolder);
    plugin->setWorkFolder(stepWorkFolder());
    const auto text = [this](const QString &line) { return stepText(line); };
    std::unique_ptr<aStringArray> files = HYQueryInterface<Ivdx_get>(fPluginForm)->getFiles();
    // A fetch that failed says why (a fresh plug-in object per step, so
    // the text is this step's).
    const QString why = HYOwnedString(plugin->getLastError());
    if (!why.isEmpty())
        Progress()->reportError(stepText(win::escapedControls(why)), level::Error);
    // What the plug-in left in place (links, names that are no UTF-8,
    // files still being written), with its level.
    reportNotices(*Progress(), fPluginForm, text);
    const QString target =
        IncludeTrailingPathDelimiter(services.getWorkFolder(m_runDirection, QStringLiteral("obehandlade")));
    QDir().mkpath(target);
    if (!files)
        return;
    Progress()->reportError(QStringLiteral("Hittade ") + QString::number(files->Count()) + QStringLiteral(" filer."),
                            level::Detail);
    // The files taken into the work area, for the plug-in (which may then
    // remove them at their source).
    aStringArray delivered;
    const QString area = services.getWorkFolder(m_runDirection, QString());
    // A move a run that died left undecided (said when the run began):
    // its source stays where it is until an operator has looked.
    QSet<QString> undecided;
    for (const IntentLedger::Intent &i :
         IntentLedger(services.getIntentLedger()).open(moveintent::scope(area), QLatin1String(moveintent::kFetch)))
        undecided.insert(i.key);
    for (int i = 0; i < files->Count(); ++i) {
        const QString path = files->Items(i);
        const QString name = QFileInfo(path).fileName();
        QString destination = target + name;
        if (undecided.contains(path)) {
            Progress()->reportError(QStringLiteral("Filen %1 hämtas inte: flytten av den i en körning som avbröts "
                                                   "kan inte avgöras")
                                        .arg(win::escapedName(path)),
                                    level::Detail);
            continue;
        }
        // Already in place: nothing to move, and never delete it.
        if (sameFile(path, destination))
            continue;
        Progress()->reportError(QStringLiteral("Flyttar : ") + win::escapedName(path) + QStringLiteral(" till ")
                                    + win::escapedName(destination),
                                level::Debug);
        // Only a regular file itself is taken, never what a link points to.
        const win::FileState before = win::fileState(path);
        if (!before.exists || !before.regular) {
            Progress()->reportError(QStringLiteral("Kunde inte flytta ") + win::escapedName(path)
                                        + QStringLiteral(" till ") + win::escapedName(destination)
                                        + (before.exists ? QStringLiteral(": ingen vanlig fil; den lämnas kvar")
                                                         : QStringLiteral(": ingen fil")),
                                    level::Error);
            continue;
        }
        QString why;
        // A file of that name waiting in "obehandlade" (left by a run that
        // failed) stays: the new one goes in beside it. Across file systems
        // the move is a copy and a removal: recorded first, so that a run
        // that dies between them never leaves the file to come in twice.
        win::PlaceOptions options;
        const bool recorded = acrossFileSystems(path, target);
        const QString scope = moveintent::scope(area);
        const QString kind = QLatin1String(moveintent::kFetch);
        std::optional<IntentLedger::Intent> intent;
        if (recorded) {
            // Each stage before it is taken: the copy being written, and
            // whole under its temporary name about to take its name (what a
            // reader of the folder may take at once).
            const QString hash = moveintent::hashOf(path);
            options.beforePlace = [&, hash](const QString &chosen) {
                IntentLedger ledger(services.getIntentLedger());
                IntentLedger::Batch batch(ledger);
                ledger.closeKey(scope, kind, path);
                IntentLedger::Fields fields = moveintent::data(target + chosen, hash);
                fields.set(QStringLiteral("stage"), QLatin1String(moveintent::kCopying));
                intent = IntentLedger::Intent{};
                intent->id = ledger.record(scope, kind, path, fields);
                intent->fields = fields;
                batch.commit();
            };
            options.beforeLink = [&](const QString &temp) {
                IntentLedger(services.getIntentLedger()).update(intent->id, moveintent::placing(*intent, temp));
            };
        }
        const auto settled = qScopeGuard([&] {
            if (!recorded)
                return;
            try {
                IntentLedger(services.getIntentLedger()).closeKey(scope, kind, path);
            } catch (const std::exception &e) {
                // Settled by the next run from what it finds.
                Progress()->reportError(messageOf(e), level::Warning);
            }
        });
        const QString placed = win::placeFile(path, target, name, options, &why);
        if (placed.isEmpty()) {
            // A move across file systems refuses a file written to meanwhile.
            const bool changing = errno == EAGAIN;
            Progress()->reportError(
                changing ? QStringLiteral("Filen %1 ändras fortfarande; den lämnas kvar till nästa körning")
                               .arg(win::escapedName(path))
                         : QStringLiteral("Kunde inte flytta ") + win::escapedName(path) + QStringLiteral(" till ")
                        + win::escapedName(destination) + (why.isEmpty() ? QString() : QStringLiteral(": ") + why),
                changing ? level::Warning : level::Error);
            continue;
        }
        if (placed != name) {
            reportSameName(*Progress(), destination, target + placed, QStringLiteral("hämtade den nya"));
            destination = target + placed;
        }
        // Checked again once moved: a file that is still being written
        // goes back to its folder for the next run. (One a reader of the
        // folder has taken already is theirs.)
        const win::FileState after = win::fileState(destination);
        if (after.exists && (after.size != before.size || after.mtimeNs != before.mtimeNs)) {
            Progress()->reportError(QStringLiteral("Filen %1 ändras fortfarande; den lämnas kvar till nästa körning")
                                        .arg(win::escapedName(path)),
                                    level::Warning);
            if (!win::moveFile(destination, path, {}, &why))
                Progress()->reportError(QStringLiteral("Kunde inte flytta tillbaka ") + win::escapedName(destination)
                                            + QStringLiteral(": ") + why,
                                        level::Error);
            continue;
        }
        delivered.Add(path);
    }
    if (delivered.Count() == 0)
        return;
    // Safely in the work area (the files were synced where they were
    // written; their names now) before the source may let them go.
    if (!win::syncFolder(target)) {
        const int err = errno;
        Progress()->reportError(stepText(QStringLiteral("Kunde inte skriva mappen %1: %2")
                                             .arg(win::escapedName(target), win::systemErrorText(err))),
                                level::Error);
        return;
    }
    if (Ivdx_delivery *delivery = deliveryOf(fPluginForm)) {
        delivery->FilesDelivered(delivered);
        reportNotices(*Progress(), fPluginForm, text);
    }
}

void TDMPlugins::runXform(bool firstRun)
{
    IRuleRunServices &services = Services();
    rule_xform_run = true;
    aStringArray options;
    Progress()->addEventItem(QStringLiteral("xform::Letar obehandlade filer"), false);
    QString folder;
    if (firstRun)
        CollectUnprocessedFiles(folder, QStringLiteral("*.*"), m_runDirection);
    if (CDS_TRANSFORMED_FILES.IsEmpty()) {
        Progress()->addEventItem(QStringLiteral("xform::Inga filer att behandla"), false);
        return;
    }
    Ivdx_plugin *plugin = HYQueryInterface<Ivdx_plugin>(fPluginForm);
    plugin->SetPrefsFolder(m_runItemFolder);
    plugin->setWorkFolder(folder);
    Ivdx_transformer *transformer = HYQueryInterface<Ivdx_transformer>(fPluginForm);

    TField *fileField = CDS_TRANSFORMED_FILES.FieldByName(QStringLiteral("filename"));
    TField *cacheField = CDS_TRANSFORMED_FILES.FieldByName(QStringLiteral("cachefile"));
    // What the run says on stderr about a file it transforms starts with the
    // file's name; the file it worked on before is its own again after.
    const auto consoleFile = qScopeGuard([previous = ConsoleFile()] { SetConsoleFile(previous); });
    for (CDS_TRANSFORMED_FILES.First(); !CDS_TRANSFORMED_FILES.Eof(); CDS_TRANSFORMED_FILES.Next()) {
        const QString filename = fileField->AsString();
        if (!QFileInfo::exists(filename))
            continue;
        SetConsoleFile(QFileInfo(filename).fileName());
        const QString previous = cacheField->AsString();
        const QString source = previous.isEmpty() ? filename : previous;
        const QString destination = services.NewTempFileName();
        CDS_TRANSFORMED_FILES.Edit();
        cacheField->SetAsString(destination);
        CDS_TRANSFORMED_FILES.Post();
        Progress()->reportError(QStringLiteral("xform::Behandlar: ") + win::escapedName(filename), level::Info);
        try {
            if (destination.isEmpty())
                fail(QStringLiteral("xform::Kunde inte skapa en temporär fil för: ") + win::escapedName(filename));
            bool ok = transformer->Transformfile(source, destination, &options);
            // The copy of an earlier transform is superseded by this one.
            if (!previous.isEmpty())
                QFile::remove(previous);
            // A transform said done leaves its result as a file: one that
            // is not there is no success, whatever the plug-in answered.
            QString why;
            if (ok && !win::fileState(destination).regular) {
                ok = false;
                why = QStringLiteral("resultatet %1 finns inte").arg(win::escapedName(destination));
            }
            if (ok) {
                Progress()->reportError(QStringLiteral("xform::Lyckades: ") + win::escapedName(filename), level::Info);
            } else {
                if (why.isEmpty())
                    why = HYOwnedString(plugin->getLastError());
                Progress()->reportError(
                    QStringLiteral("xform::Misslyckades: ") + win::escapedName(filename)
                        + (why.isEmpty() ? QString() : QStringLiteral(": ") + win::escapedControls(why)),
                    level::Error);
                QFile::remove(destination);
                services.ArchiveJunk(*Progress(), filename, true, m_runDirection);
            }
        } catch (const std::exception &e) {
            Progress()->reportError(messageOf(e), level::Error);
            if (!destination.isEmpty())
                QFile::remove(destination);
            if (!previous.isEmpty())
                QFile::remove(previous);
            if (QFileInfo::exists(filename))
                services.ArchiveJunk(*Progress(), filename, true, m_runDirection); // its failure ends the run
        }
    }
    ReleasePluginForm();
    Progress()->addEventItem(QStringLiteral("Klar med tranformationer"), false);
}

void TDMPlugins::runPut()
{
    IRuleRunServices &services = Services();
    Progress()->addEventItem(QStringLiteral("Förbereder flytt"), false);
    Ivdx_plugin *plugin = HYQueryInterface<Ivdx_plugin>(fPluginForm);
    plugin->SetPrefsFolder(m_runItemFolder);
    plugin->setWorkFolder(stepWorkFolder());
    const auto text = [this](const QString &line) { return stepText(line); };
    Progress()->addEventItem(QStringLiteral("Letar filer för flytt"), false);
    const QString folder =
        IncludeTrailingPathDelimiter(services.getWorkFolder(m_runDirection, QStringLiteral("skickas")));
    QStringList files;
    const win::FileListing listing = win::listRegularFiles(folder, QStringLiteral("*.*"));
    reportSkipped(*Progress(), folder, listing);
    // The rules of a direction share "skickas": a file another rule's run
    // put there (its send failed) waits for that rule's send step.
    TSendJournal journal(services.getIntentLedger(), services.getWorkFolder(m_runDirection, QString()));
    try {
        journal.keepOnly(listing.names);
    } catch (const std::exception &e) {
        Progress()->reportError(messageOf(e), level::Warning);
    }
    QHash<QString, QString> owners;
    try {
        owners = journal.owners();
    } catch (const std::exception &e) {
        // Whose a file is cannot be told: nothing is sent.
        Progress()->reportError(messageOf(e), level::Error);
        return;
    }
    for (const QString &name : listing.names) {
        const QString owner = owners.value(name);
        if (!owner.isEmpty() && owner.compare(m_runRuleName, Qt::CaseInsensitive) != 0) {
            Progress()->reportError(
                QStringLiteral("Filen %1 lades i skickas av regeln %2 och skickas av den; den lämnas kvar")
                    .arg(win::escapedName(folder + name), quoted(owner)),
                level::Warning);
            continue;
        }
        files << folder + name;
    }
    Progress()->addEventItem(QStringLiteral("Skickar filer: "), false);
    Progress()->setEventCount(int(files.size()));
    for (const QString &path : std::as_const(files)) {
        Progress()->reportError(QStringLiteral("Skickar fil: [") + win::escapedName(path) + QLatin1Char(']'),
                                level::Detail);
        try {
            Ivdx_put *put = HYQueryInterface<Ivdx_put>(fPluginForm);
            Ivdx_delivery *delivery = deliveryOf(fPluginForm);
            // A send that a run that died cut short after the file reached
            // the receiver: not sent a second time. Where the plug-in cannot
            // tell, the file waits for the operator (its notice says why).
            const int before = delivery ? delivery->SentBefore(path) : 0;
            if (before < 0) {
                reportNotices(*Progress(), fPluginForm, text);
                Progress()->reportError(
                    stepText(QStringLiteral("Filen %1 skickades inte; den lämnas kvar").arg(win::escapedName(path))),
                    level::Error);
                Progress()->StepIt();
                continue;
            }
            bool sent = before == 1;
            if (sent)
                Progress()->reportError(QStringLiteral("Filen %1 nådde mottagaren i en körning som avbröts; den "
                                                       "skickas inte igen")
                                            .arg(win::escapedName(path)),
                                        level::Info);
            else
                sent = put->PutFile(path);
            reportNotices(*Progress(), fPluginForm, text);
            if (sent) {
                services.MoveToSent(*Progress(), path, m_runDirection);
                if (delivery)
                    delivery->FileSent(path);
            } else {
                // Modules that keep a failure text say why. A file that was
                // not sent is an error of the run, whatever the module.
                const QString why = HYOwnedString(plugin->getLastError());
                if (!why.isEmpty())
                    Progress()->reportError(stepText(win::escapedControls(why)), level::Error);
                Progress()->reportError(stepText(QStringLiteral("Skickades inte")), level::Error);
            }
        } catch (const std::exception &e) {
            Progress()->reportError(messageOf(e), level::Error);
        }
        Progress()->StepIt();
    }
}

void TDMPlugins::runOnEvent()
{
    Progress()->reportError(QStringLiteral("Event"), level::Debug);
    Ivdx_plugin *plugin = HYQueryInterface<Ivdx_plugin>(fPluginForm);
    plugin->SetPrefsFolder(m_runItemFolder);
    plugin->setWorkFolder(stepWorkFolder());
    try {
        if (!HYQueryInterface<Ivdx_onEvent>(fPluginForm)->execute())
            Progress()->reportError(stepText(HYOwnedString(plugin->getLastError())), level::Error);
    } catch (const std::exception &e) {
        Progress()->reportError(messageOf(e), level::Error);
    }
}
