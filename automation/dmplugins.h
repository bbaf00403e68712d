#pragma once
// The plug-in host: the rules and their steps, the plug-in modules found on
// disk, loading and unloading them, one plug-in's settings panel, the rule
// parameters, and the rule run.
//
// A rule is a named, ordered chain of steps; each step (rule item) names a
// plug-in module whose visual plug-in object is driven through the plug-in
// contract. Modules are loaded by a rule run (all modules of its steps) or
// by a settings panel (one module) and unloaded by the unload timer two
// seconds later; a new run waits until they are unloaded.
//
// Files from outside are taken whole and only as files: the listings of the
// run offer regular files only (what is left is reported at level 2), a
// fetched file that is still being written is left for the next run (level
// 3), and every name is shown and logged escaped.
//
// One run at a time: a run asked for while another one is running (a
// script or an operator action handled while the first run processes
// pending events) is refused with an error line and never runs inside the
// first. A pending unload never fires inside a run.
//
// Rule names are folder names (each rule has a settings folder named after
// it below the rule folder): a name with a path separator, "." or "..", a
// control character or ";" is refused when a rule is posted.
#include "app/progressclient.h"
#include "automation/rulerunservices.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/modules/hymodulemanager.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class TFormDisplayPluginSettings;

class TDMPlugins : public QObject, public TProgressClient {
    Q_OBJECT
public:
    explicit TDMPlugins(QObject *owner = nullptr);
    ~TDMPlugins() override;

    // --- Tables ---
    // One row per rule: RuleName (50; a name no other rule has, letter case
    // ignored: a post that would repeat one is refused), RULE_DESCRIPTION
    // (1024), RULE_IMPORT_OR_EXPORT (1 import, 0 export). Kept in rules.txt.
    TClientDataSet Rules;
    // The master source of RuleItems.
    TDataSource DSRules;
    // One row per step of any rule: rulename (50), RULE_ITEM_NAME (integer,
    // unique; names the step's settings folder), RULE_ITEM_DESCRIPTION (255),
    // RULE_ITEM_PLUGIN_TYPE (30), RULE_ITEM_PLUGIN_NAME (255),
    // RULE_ITEM_ORDER (integer). Detail of Rules, in run order. Kept in
    // ruleitems.txt.
    TClientDataSet RuleItems;
    // The modules found on disk (FindPlugins).
    TClientDataSet CDSAvailablePlugins;
    // The file list of the current run: filename (a file as found) and
    // cachefile (its latest transformed copy, empty while none).
    TClientDataSet CDS_TRANSFORMED_FILES;
    // The rule parameters: akey (50), avalue (1024).
    TClientDataSet CDSRuleKeyValues;
    // The step kinds with display names.
    TClientDataSet ItemTypes;

    THYModuleManager ModuleManager;
    // The unload timer: 2000 ms.
    QTimer Timer1;
    static constexpr int UnloadDelayMs = 2000;

    // The one plug-in object held at a time, or null.
    IHYVisualPlugin *fPluginForm = nullptr;
    // Whether modules may be loaded for a new run.
    bool allow_load = true;
    // Whether a transform step ran in this run.
    bool rule_xform_run = false;

    // --- Modules ---
    // Rebuilds CDSAvailablePlugins from "plugin*.so" below the plug-in folder.
    void FindPlugins();
    // Appends a row for every file of PathName matching the mask (letter
    // case ignored, in name order), then, with InDir, searches every
    // subfolder the same way (the folder's own files first).
    void FileSearch(const QString &PathName, const QString &filename, bool InDir);

    // --- Rules ---
    // The settings folder of the current item of the current rule: rule
    // folder + RuleName + "/" + RULE_ITEM_NAME. Raises for a rule name that
    // is no folder name and for a step without a name.
    QString getRuleItemFolder();
    // Runs the rule (its name compared ignoring case). Errors reach the caller.
    void RunRule(const QString &rulename);
    // Runs the current step as a step of kind ruletype with the plug-in
    // object in fPluginForm; the object is released at the end.
    void RunRulePart(bool first_run, const QString &ruletype);
    // Sets folder to the direction's "obehandlade" and appends a row to
    // CDS_TRANSFORMED_FILES for every file there matching mask.
    void CollectUnprocessedFiles(QString &folder, const QString &mask, int direction);
    // True from the start of a run (its wait included) to its end.
    bool RuleRunning() const { return m_running || m_waiting; }

    // Shows the settings panel of the current row of CDSAvailablePlugins
    // for the settings folder prefsfolder (empty: the plug-in work folder).
    // The object stays in fPluginForm; the caller starts the unload timer.
    // Refused during a run and while another panel is open; a run asked for
    // while a panel is open is refused with an error line.
    void DisplaySettings(const QString &prefsfolder);

    // --- Parameters ---
    void AddRuleParam(const QString &aKey, const QString &aValue);
    void ClearRuleParams();

    // --- Unloading ---
    void ReleasePluginForm();
    // Starts (or restarts) the unload timer.
    void StartUnloadTimer();
    // The unload timer's tick: releases the plug-in object and unloads
    // every module; loading is allowed again when none is left. It holds
    // during a run and while a settings panel is open (the panel's closing
    // starts the timer again).
    void Timer1Timer();
    void ModuleManagerAfterUnloadModule();

    // --- Dataset events ---
    void RulesBeforePost();
    void RulesAfterPost();
    void RulesBeforeDelete();

    // Deletes the steps of the rule (a rule deleted takes its steps along,
    // so that a new rule of that name does not start with them).
    void DeleteRuleItems(const QString &rulename);
    // Removes the rule's folder with its steps' settings (what deleting the
    // rule does); a folder outside the rule folder is kept and logged. Raises
    // when the folder cannot be removed.
    void RemoveRuleFolder(const QString &name);
    // Whether a rule name can name the rule's folder.
    static bool IsValidRuleName(const QString &name);

    // --- Collaborators ---
    // The services of the run (not owned); null: the work-area services
    // over the main data module.
    void SetServices(IRuleRunServices *services);
    IRuleRunServices &Services();
    // Time of the unload wait: a monotonic clock in milliseconds and a
    // sleep. Tests replace both.
    std::function<qint64()> Now;
    std::function<void(int)> Sleep;
    // Shows the settings dialog modally and returns its modal result (1 OK).
    // Default: the dialog's own modal loop, or 2 without a window.
    std::function<int(TFormDisplayPluginSettings &)> ExecSettingsDialog;

private:
    struct Step {
        QString pluginName;
        QString itemName;
    };

    void createTables();
    void waitUntilUnloaded();
    void runRule(const QString &rulename);
    void runSteps(const QString &ruleName, int direction, const std::vector<Step> &steps);
    void endRun();
    QString ruleItemFolder(const QString &ruleName, const QString &itemName);
    void fileSearch(const QString &pathName, const QString &mask, bool inDir, QStringList &visited);
    void runGet();
    void runXform(bool firstRun);
    void runPut();
    void runOnEvent();
    // Removes the cut-short copies earlier runs left in the direction's
    // work folders, with one line for all of them.
    void removeStaleTransfers(int direction);

    IRuleRunServices *m_services = nullptr;
    std::unique_ptr<IRuleRunServices> m_ownServices;
    bool m_running = false;
    bool m_waiting = false;
    // A settings panel is open; an unload that fell due meanwhile is held.
    bool m_panelOpen = false;
    bool m_unloadHeld = false;
    qint64 m_unloadDue = 0;
    // The step being run.
    int m_runDirection = 0;
    QString m_runItemFolder;
    QString m_runRuleName; // the rule whose steps run (its send step sends its own files)
    QString m_runItemName; // the step's item, for its lines and its folders
    QString m_runPluginName;
    // The step's own work folder (its plug-in's download folder lies in it)
    // and its scope in the intent ledger.
    QString stepWorkFolder();
    QString stepScope() const;
    // A step's line, naming the rule and the step.
    QString stepText(const QString &text) const;
    // Gives the plug-in object the ledger and the step's scope.
    void handLedger();
};

extern TDMPlugins *DMPlugins;
