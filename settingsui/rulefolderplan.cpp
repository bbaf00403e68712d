#include "settingsui/rulefolderplan.h"

#include "app/maindm.h"
#include "automation/dmplugins.h"
#include "foundation/exceptiontext.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/win/exception.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace {

TRuleFolderPlan *s_active = nullptr;

const QString kRuleName = QStringLiteral("RuleName");

[[noreturn]] void refuse(const QString &message) { throw Exception(message); }

} // namespace

TRuleFolderPlan::TRuleFolderPlan(TDMPlugins &plugins) : m_plugins(plugins), m_previous(s_active)
{
    TClientDataSet &rules = plugins.Rules;
    m_beforeEdit = rules.BeforeEdit;
    m_beforePost = rules.BeforePost;
    m_afterPost = rules.AfterPost;
    m_beforeDelete = rules.BeforeDelete;
    rules.BeforeEdit = [this](TClientDataSet &) { beforeEdit(); };
    rules.BeforePost = [this](TClientDataSet &) { beforePost(); };
    rules.AfterPost = [this](TClientDataSet &) { afterPost(); };
    rules.BeforeDelete = [this](TClientDataSet &) { beforeDelete(); };
    const QString root = ruleFolder();
    if (!root.isEmpty())
        for (const QString &d : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            m_foldersAtStart.insert(d);
    s_active = this;
}

TRuleFolderPlan::~TRuleFolderPlan()
{
    TClientDataSet &rules = m_plugins.Rules;
    rules.BeforeEdit = m_beforeEdit;
    rules.BeforePost = m_beforePost;
    rules.AfterPost = m_afterPost;
    rules.BeforeDelete = m_beforeDelete;
    if (s_active == this)
        s_active = m_previous;
}

QString TRuleFolderPlan::DiskNameOf(const QString &name) { return s_active ? s_active->diskName(name) : name; }

QString TRuleFolderPlan::diskName(const QString &name) const { return m_renamed.value(name, name); }

QString TRuleFolderPlan::ruleFolder() const { return m_plugins.Services().getRuleFolder(); }

bool TRuleFolderPlan::otherRuleNamed(const QString &name) const
{
    const TClientDataSet &rules = m_plugins.Rules;
    const TField *f = rules.FindField(kRuleName);
    // A record being inserted is no row yet; one being edited is its row.
    const int current = rules.State() == dsInsert ? -1 : rules.CurrentRow();
    for (int row = 0; f && row < rules.RecordCount(); ++row)
        if (row != current && rules.TextAtRow(row, f->Index()).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void TRuleFolderPlan::beforeEdit()
{
    if (m_beforeEdit)
        m_beforeEdit(m_plugins.Rules);
    m_editedFrom = m_plugins.Rules.FieldByName(kRuleName)->AsString();
}

void TRuleFolderPlan::beforePost()
{
    TClientDataSet &rules = m_plugins.Rules;
    m_renameFrom.clear();
    m_renameTo.clear();
    if (m_beforePost)
        m_beforePost(rules);
    const QString name = rules.FieldByName(kRuleName)->AsString();
    const bool inserting = rules.State() == dsInsert;
    if (!inserting && name == m_editedFrom)
        return;
    if (otherRuleNamed(name))
        refuse(QStringLiteral("Det finns redan en regel med namnet %1.").arg(name));
    const QString own = inserting ? QString() : diskName(m_editedFrom);
    QStringList held = m_deleted;
    held += m_renamed.values();
    for (const QString &h : held)
        if (h != own && h.compare(name, Qt::CaseInsensitive) == 0)
            refuse(QStringLiteral("Namnet %1 hör till en regel som har tagits bort eller bytt namn. Spara med OK "
                                  "innan namnet används igen.")
                       .arg(name));
    if (inserting)
        return;
    // The steps' folder moves to the new name at OK: a folder of that name
    // with something in it would be mixed with the rule's own.
    const QString target = ruleFolder() + name;
    if (name != own && QFileInfo(target).exists()
        && !QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        refuse(QStringLiteral("Mappen %1 finns redan. Välj ett annat namn på regeln.").arg(target));
    m_renameFrom = m_editedFrom;
    m_renameTo = name;
}

void TRuleFolderPlan::afterPost()
{
    if (m_afterPost)
        m_afterPost(m_plugins.Rules);
    if (m_renameTo.isEmpty())
        return;
    const QString from = std::exchange(m_renameFrom, QString());
    const QString to = std::exchange(m_renameTo, QString());
    const QString disk = diskName(from);
    m_renamed.remove(from);
    if (disk != to)
        m_renamed.insert(to, disk);
    m_editedFrom = to;
    renameItems(from, to);
}

void TRuleFolderPlan::beforeDelete()
{
    // The folder stays until OK saves the deletion.
    const QString name = m_plugins.Rules.FieldByName(kRuleName)->AsString();
    if (name.isEmpty())
        return;
    m_deleted.append(diskName(name));
    m_renamed.remove(name);
}

void TRuleFolderPlan::renameItems(const QString &from, const QString &to)
{
    TClientDataSet &items = m_plugins.RuleItems;
    if (items.Active()) {
        items.CheckBrowseMode();
        TDataSource *master = items.MasterSource();
        items.SetMasterSource(nullptr);
        try {
            while (items.Locate(QStringLiteral("rulename"), from)) {
                items.Edit();
                items.FieldByName(QStringLiteral("rulename"))->SetAsString(to);
                items.Post();
            }
        } catch (...) {
            items.SetMasterSource(master);
            throw;
        }
        items.SetMasterSource(master);
    }
    // The order import's rule follows the rule too.
    TClientDataSet *orders = MainDM ? MainDM->settingsTable(QStringLiteral("CDSImportOrderPrefs")) : nullptr;
    TField *rule = orders && orders->Active() ? orders->FindField(QStringLiteral("ON_IMPORT_RUN_RULE")) : nullptr;
    if (rule && !orders->IsEmpty() && rule->AsString().compare(from, Qt::CaseInsensitive) == 0) {
        if (orders->State() == dsBrowse)
            orders->Edit();
        rule->SetAsString(to);
    }
}

QStringList TRuleFolderPlan::Apply()
{
    QStringList messages;
    const QString root = ruleFolder();
    for (const QString &disk : std::exchange(m_deleted, QStringList())) {
        try {
            m_plugins.RemoveRuleFolder(disk);
        } catch (const std::exception &e) {
            messages << messageOf(e);
        }
    }
    const QHash<QString, QString> renamed = m_renamed;
    for (auto it = renamed.begin(); it != renamed.end(); ++it) {
        const QString &to = it.key();
        const QString &from = it.value();
        const QFileInfo source(root + from);
        if (!source.exists() && !source.isSymLink())
            continue;
        QDir(root).rmdir(to); // the empty folder the post made
        if (TDMPlugins::IsValidRuleName(from) && QDir(root).rename(from, to))
            continue;
        messages << QStringLiteral("Mappen %1 kunde inte byta namn till %2. Regeln heter kvar %3.")
                        .arg(root + from, root + to, from);
        // Tables and disk stay in step: the rule keeps its old name.
        TClientDataSet &rules = m_plugins.Rules;
        if (rules.Locate(kRuleName, to)) {
            rules.Edit();
            rules.FieldByName(kRuleName)->SetAsString(from);
            rules.Post();
        }
    }
    m_renamed.clear();
    // Folders made in the dialog for names no rule has any longer.
    QSet<QString> names;
    const TClientDataSet &rules = m_plugins.Rules;
    if (const TField *f = rules.FindField(kRuleName))
        for (int row = 0; row < rules.RecordCount(); ++row)
            names.insert(rules.TextAtRow(row, f->Index()));
    for (const QString &d : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!m_foldersAtStart.contains(d) && !names.contains(d))
            QDir(root).rmdir(d);
    return messages;
}

void TRuleFolderPlan::Discard()
{
    const QString root = ruleFolder();
    for (const QString &d : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!m_foldersAtStart.contains(d))
            QDir(root).rmdir(d);
    m_deleted.clear();
    m_renamed.clear();
}
