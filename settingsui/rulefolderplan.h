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
//   already holds something else, is refused with a message.
//
// While it lives, the plan takes over the rule table's post, edit and
// delete events (chaining those of the plug-in host); it gives them back
// when it goes.
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class TClientDataSet;
class TDMPlugins;

class TRuleFolderPlan {
public:
    explicit TRuleFolderPlan(TDMPlugins &plugins);
    ~TRuleFolderPlan();
    TRuleFolderPlan(const TRuleFolderPlan &) = delete;
    TRuleFolderPlan &operator=(const TRuleFolderPlan &) = delete;

    // OK: removes the folders of the deleted rules and renames the folders
    // of the renamed ones. A folder that cannot be renamed keeps the rule
    // under its old name (tables and disk stay in step); the messages say
    // what could not be done.
    QStringList Apply();
    // Cancel: removes the empty folders the dialog's new rules made.
    void Discard();

    // The folder name that holds the settings of the rule now named `name`
    // while a dialog is open; `name` itself otherwise.
    static QString DiskNameOf(const QString &name);

private:
    void beforeEdit();
    void beforePost();
    void afterPost();
    void beforeDelete();
    void renameItems(const QString &from, const QString &to);
    QString ruleFolder() const;
    QString diskName(const QString &name) const;
    // Whether another rule than the current row is named `name` (case ignored).
    bool otherRuleNamed(const QString &name) const;

    TDMPlugins &m_plugins;
    std::function<void(TClientDataSet &)> m_beforeEdit, m_beforePost, m_afterPost, m_beforeDelete;
    // Current name of a renamed rule -> the folder name its settings are in.
    QHash<QString, QString> m_renamed;
    // Folder names of the rules deleted in the dialog.
    QStringList m_deleted;
    // The name the record being edited had when the edit began.
    QString m_editedFrom;
    QString m_renameFrom, m_renameTo;
    QSet<QString> m_foldersAtStart;
    TRuleFolderPlan *m_previous = nullptr;
};
