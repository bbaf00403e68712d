#pragma once
// The rule folders while the settings dialog is open. Each rule keeps its
// steps' settings in a folder named after it; the dialog's Cancel puts the
// rule tables back, so nothing on disk may change before OK:
//
// - a rule deleted in the grid keeps its folder until OK saves the
//   deletion (Cancel brings the rule back with its steps' settings);
// - a rule renamed in the grid takes its steps along (their rule name
//   follows at once, in the tables), and its folder is renamed at OK;
//   until then the steps' settings are read and written in the folder the
//   rule had (DiskNameOf);
// - a name that another rule has (letter case ignored), that a rule
//   deleted or renamed in this dialog still holds on disk, or whose folder
//   already holds something else, is refused with a message;
// - a rule deleted takes its steps along, and a new rule starts without
//   steps (rows a rule of that name left behind are dropped);
// - a step renamed in the grid keeps its settings: its folder is renamed
//   at OK, and until then the step's folder is the one it had (DiskStepOf).
//   A step name is unique over all rules; a name another step has, that a
//   step renamed in this dialog still holds on disk, or whose folder in the
//   rule already holds something else, is refused with a message;
// - a step's settings panel works on a private copy of the step's settings
//   (PanelFolder): OK writes what the panel stored into the step's folder,
//   Cancel drops it, so the step folder is never touched before OK.
//
// While it lives, the plan takes over the rule and step tables' post, edit
// and delete events (chaining those of the plug-in host); it gives them
// back when it goes.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTemporaryDir;
class TClientDataSet;
class TDMPlugins;
class TRuleChange;

class TRuleFolderPlan {
public:
    explicit TRuleFolderPlan(TDMPlugins &plugins);
    ~TRuleFolderPlan();
    TRuleFolderPlan(const TRuleFolderPlan &) = delete;
    TRuleFolderPlan &operator=(const TRuleFolderPlan &) = delete;

    // OK: puts into change what the disk needs for the tables (the steps'
    // and the rules' folders renamed, what the panels stored, the deleted
    // rules' folders removed), in that order; nothing on disk is touched.
    // A folder that cannot be renamed (a link) keeps the rule or step under
    // its old name (tables and disk stay in step); the messages say so.
    QStringList Plan(TRuleChange &change);
    // After the change is done: forgets it and removes the empty folders
    // the dialog made for names no rule has.
    void Done();
    // Cancel: removes the empty folders the dialog's new rules made and
    // drops what the steps' panels stored.
    void Discard();

    // The folder name that holds the settings of the rule now named `name`
    // while a dialog is open; `name` itself otherwise.
    static QString DiskNameOf(const QString &name);
    // The step's folder below the rule folder ("<rule>/<step>") that holds
    // the settings of the step now named `item` of the rule now named
    // `rule` while a dialog is open; "<rule>/<item>" otherwise.
    static QString DiskStepOf(const QString &rule, const QString &item);
    // The folder a step's settings panel is given for the step folder
    // `stepFolder`: while a dialog is open, a private copy written back at
    // OK; otherwise the step folder itself, made when missing.
    static QString PanelFolder(const QString &stepFolder);

private:
    void beforeEdit();
    void beforePost();
    void afterPost();
    void beforeDelete();
    void itemBeforeEdit();
    void itemBeforePost();
    void itemAfterPost();
    void itemBeforeDelete();
    void renameItems(const QString &from, const QString &to);
    QString ruleFolder() const;
    QString diskName(const QString &name) const;
    QString diskStep(const QString &rule, const QString &item) const;
    QString panelFolder(const QString &stepFolder);
    // Whether another rule than the current row is named `name` (case ignored).
    bool otherRuleNamed(const QString &name) const;
    // Whether a stored step (of any rule) is named `name`.
    bool stepNamed(const QString &name) const;
    void planStepRenames(TRuleChange &change, QStringList &messages);
    void planRuleRenames(TRuleChange &change, QStringList &messages);
    void planPanels(TRuleChange &change);

    TDMPlugins &m_plugins;
    std::function<void(TClientDataSet &)> m_beforeEdit, m_beforePost, m_afterPost, m_beforeDelete;
    std::function<void(TClientDataSet &)> m_itemBeforeEdit, m_itemBeforePost, m_itemAfterPost, m_itemBeforeDelete;
    // Current name of a renamed rule -> the folder name its settings are in.
    QHash<QString, QString> m_renamed;
    // Folder names of the rules deleted in the dialog.
    QStringList m_deleted;
    // The name the record being edited had when the edit began.
    QString m_editedFrom;
    QString m_renameFrom, m_renameTo;
    // The rule being inserted (its post drops steps left under its name).
    QString m_inserting;
    QSet<QString> m_foldersAtStart;
    // "<rule folder name>/<current step name>" of a renamed step -> the
    // step folder name its settings are in.
    QHash<QString, QString> m_stepRenamed;
    QString m_itemEditedFrom;
    QString m_itemRenameRule, m_itemRenameFrom, m_itemRenameTo;
    // The panels' copies: step folder -> its copy.
    std::unique_ptr<QTemporaryDir> m_staging;
    QHash<QString, QString> m_staged;
    // OK puts a step's name back: the step table's events pass through.
    bool m_applying = false;
    TRuleFolderPlan *m_previous = nullptr;
};
