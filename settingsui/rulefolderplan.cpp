/*
 * Holds back the folder side of rule and step edits until the settings are saved. Handlers placed
 * on the rule and step datasets check a new name before it is posted and afterwards record which
 * disk folder the row still belongs to, while settings panels work on staged copies. Plan turns
 * these records into an ordered list of rename, panel and remove acts on a TRuleChange. Done then
 * clears the records, whereas Discard drops them together with the staged copies. The static
 * lookups go through the active plan, so callers reach the folder a renamed rule or step still has
 * on disk.
 */
#include "settingsui/rulefolderplan.h"

#include "app/maindm.h"
#include "automation/dmplugins.h"
#include "foundation/exceptiontext.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "foundation/privatefiles.h"
#include "platform/win/exception.h"
#include "platform/win/safefile.h"
#include "app/rulechange.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QTemporaryDir>

#include <utility>

namespace {

// The plan most recently constructed and still alive, or null. With null the static lookups return
// the names they were given and panels work directly in the step's folder.
TRuleFolderPlan *s_active = nullptr;

const QString kRuleName = QStringLiteral("RuleName");
const QString kItemRule = QStringLiteral("rulename");
const QString kItemName = QStringLiteral("RULE_ITEM_NAME");
const QString kSettingsFile = QStringLiteral("plugins.ini");

// Throws out of the calling handler, so the lines after a failed check, which would record a
// pending rename, are not reached.
[[noreturn]] void refuse(const QString &message) { throw Exception(message); }

} // namespace

// Saves the handlers it finds on both datasets and installs its own. The lambdas capture this, so
// the plan must be destroyed before the datasets, and nested plans must be destroyed in reverse
// order because each puts back the handlers it found.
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
    TClientDataSet &items = plugins.RuleItems;
    m_itemBeforeEdit = items.BeforeEdit;
    m_itemBeforePost = items.BeforePost;
    m_itemAfterPost = items.AfterPost;
    m_itemBeforeDelete = items.BeforeDelete;
    items.BeforeEdit = [this](TClientDataSet &) { itemBeforeEdit(); };
    items.BeforePost = [this](TClientDataSet &) { itemBeforePost(); };
    items.AfterPost = [this](TClientDataSet &) { itemAfterPost(); };
    items.BeforeDelete = [this](TClientDataSet &) { itemBeforeDelete(); };
    const QString root = ruleFolder();
    // An empty path has to be skipped here, since QDir on an empty string means the working
    // directory and its folders would be taken for rule folders.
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
    TClientDataSet &items = m_plugins.RuleItems;
    items.BeforeEdit = m_itemBeforeEdit;
    items.BeforePost = m_itemBeforePost;
    items.AfterPost = m_itemAfterPost;
    items.BeforeDelete = m_itemBeforeDelete;
    if (s_active == this)
        s_active = m_previous;
}

QString TRuleFolderPlan::DiskNameOf(const QString &name) { return s_active ? s_active->diskName(name) : name; }

// m_renamed maps the name now in the table to the folder name on disk and holds only rules where
// the two differ. After A is renamed to B it holds B -> A, so B gives A and an untouched C gives
// C.
QString TRuleFolderPlan::diskName(const QString &name) const { return m_renamed.value(name, name); }

QString TRuleFolderPlan::DiskStepOf(const QString &rule, const QString &item)
{
    return s_active ? s_active->diskStep(rule, item) : rule + QLatin1Char('/') + item;
}

// Step renames are keyed by the rule's disk name plus the step's current name, so renaming the
// rule leaves the keys valid. With rule A now called B and step S1 now called S2, the key is
// "A/S2", its value is S1, and B with S2 gives "A/S1".
QString TRuleFolderPlan::diskStep(const QString &rule, const QString &item) const
{
    const QString ruleDisk = diskName(rule);
    return ruleDisk + QLatin1Char('/') + m_stepRenamed.value(ruleDisk + QLatin1Char('/') + item, item);
}

QString TRuleFolderPlan::PanelFolder(const QString &stepFolder)
{
    if (s_active)
        return s_active->panelFolder(stepFolder);
    QDir().mkpath(stepFolder);
    return stepFolder;
}

// Returns a private working copy of the step's folder, made on first request. Later requests for
// the same step get the same copy, so a reopened panel sees what it stored earlier. Only
// plugins.ini is copied, and a step without that file starts with an empty folder.
QString TRuleFolderPlan::panelFolder(const QString &folder)
{
    // Cleaned because the path is the key that planPanels looks up again; two spellings of one
    // folder would otherwise miss each other.
    const QString stepFolder = QDir::cleanPath(folder);
    if (const auto it = m_staged.constFind(stepFolder); it != m_staged.constEnd())
        return it.value();
    if (!m_staging) {
        // Private: a step's settings may hold logins.
        const QString tmp = m_plugins.Services().getPluginTmpFolder();
        ForcePrivateDirectories(tmp);
        m_staging = std::make_unique<QTemporaryDir>(QDir(tmp).filePath(QStringLiteral("stegpanel-XXXXXX")));
        // The reason is read before the reset, which destroys the object holding it. Resetting
        // also lets the next call try again instead of using an invalid directory.
        if (!m_staging->isValid()) {
            const QString why = m_staging->errorString();
            m_staging.reset();
            refuse(QStringLiteral("Ingen arbetsmapp för stegets inställningar kunde skapas i %1: %2").arg(tmp, why));
        }
    }
    // Copies are numbered by how many are already registered: the first gets "1", the next "2". A
    // failed attempt is not registered, so its number is used again.
    const QString copy = m_staging->filePath(QString::number(m_staged.size() + 1));
    if (!ForcePrivateDirectories(copy))
        refuse(QStringLiteral("Mappen %1 kunde inte skapas").arg(copy));
    const QString settings = QDir(stepFolder).filePath(kSettingsFile);
    if (QFileInfo(settings).isFile()) {
        const QString target = QDir(copy).filePath(kSettingsFile);
        if (!QFile::copy(settings, target))
            refuse(QStringLiteral("Stegets inställningar %1 kunde inte läsas").arg(settings));
        MakeFilePrivate(target);
    }
    m_staged.insert(stepFolder, copy);
    return copy;
}

// Callers append a rule name directly to this path, so it has to end with a separator.
QString TRuleFolderPlan::ruleFolder() const { return m_plugins.Services().getRuleFolder(); }

// Compares without regard to case and leaves out the current row, so a rule can be renamed to a
// different casing of its own name. During an insert the excluded index is -1, which makes every
// stored row count.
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
    // Kept because after the operator types a new name the field no longer tells which rule is
    // being renamed.
    m_editedFrom = m_plugins.Rules.FieldByName(kRuleName)->AsString();
}

// Checks a new or changed rule name and leaves a pending insert or rename for afterPost. A post
// that keeps the name returns before the checks, as it has no effect on folders.
void TRuleFolderPlan::beforePost()
{
    TClientDataSet &rules = m_plugins.Rules;
    // Cleared first so that a post refused earlier, or one that keeps the name, cannot leave
    // afterPost acting on old values.
    m_renameFrom.clear();
    m_renameTo.clear();
    m_inserting.clear();
    if (m_beforePost)
        m_beforePost(rules);
    const QString name = rules.FieldByName(kRuleName)->AsString();
    const bool inserting = rules.State() == dsInsert;
    if (!inserting && name == m_editedFrom)
        return;
    if (otherRuleNamed(name))
        refuse(QStringLiteral("Det finns redan en regel med namnet %1.").arg(name));
    // The folder this rule already has on disk, which it may always take back. With A renamed to
    // B, own is A, so renaming B to A passes both the loop below and the folder check.
    const QString own = inserting ? QString() : diskName(m_editedFrom);
    // Disk names still occupied until the save: folders of deleted rules and old folders of
    // renamed ones. The table no longer shows these names, so otherRuleNamed cannot find them.
    QStringList held = m_deleted;
    held += m_renamed.values();
    for (const QString &h : held)
        if (h != own && h.compare(name, Qt::CaseInsensitive) == 0)
            refuse(QStringLiteral("Namnet %1 hör till en regel som har tagits bort eller bytt namn. Spara med OK "
                                  "innan namnet används igen.")
                       .arg(name));
    if (inserting) {
        m_inserting = name;
        return;
    }
    // The steps' folder moves to the new name at OK: a folder of that name
    // with something in it would be mixed with the rule's own.
    const QString target = ruleFolder() + name;
    if (name != own && QFileInfo(target).exists()
        && !QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        refuse(QStringLiteral("Mappen %1 finns redan. Välj ett annat namn på regeln.").arg(target));
    m_renameFrom = m_editedFrom;
    m_renameTo = name;
}

// Carries out what beforePost left pending, now that the row is stored. The pending values are
// emptied as they are read, so each is used once.
void TRuleFolderPlan::afterPost()
{
    if (m_afterPost)
        m_afterPost(m_plugins.Rules);
    // Steps under the new rule's name belong to no rule the operator made
    // (left by a rule of that name): the new rule starts without them.
    if (const QString inserted = std::exchange(m_inserting, QString()); !inserted.isEmpty())
        m_plugins.DeleteRuleItems(inserted);
    if (m_renameTo.isEmpty())
        return;
    const QString from = std::exchange(m_renameFrom, QString());
    const QString to = std::exchange(m_renameTo, QString());
    // Looks up the folder behind the old name, so a chain of renames keeps pointing at the
    // original. A to B stores B -> A; B to C replaces it with C -> A; C back to A leaves no entry
    // and nothing to rename.
    const QString disk = diskName(from);
    m_renamed.remove(from);
    if (disk != to)
        m_renamed.insert(to, disk);
    m_editedFrom = to;
    // Steps refer to their rule by name, so they must be moved to the new name or they would be
    // left without a rule.
    renameItems(from, to);
}

void TRuleFolderPlan::beforeDelete()
{
    // The folder stays until OK saves the deletion.
    const QString name = m_plugins.Rules.FieldByName(kRuleName)->AsString();
    if (name.isEmpty())
        return;
    // Records the disk name, not the shown one: if A was renamed to B and B is then deleted, it is
    // folder A that must go. This has to happen before the entry in m_renamed is removed below.
    m_deleted.append(diskName(name));
    // Its steps go with it (Cancel brings them back with the rule).
    m_plugins.DeleteRuleItems(name);
    m_renamed.remove(name);
}

// ---- steps ---------------------------------------------------------------

bool TRuleFolderPlan::stepNamed(const QString &name) const
{
    TClientDataSet all;
    // A separate cursor with its own position and without the master link sees the steps of all
    // rules, while the dataset the dialog shows stays where it is.
    all.CloneCursor(m_plugins.RuleItems, true);
    const TField *f = all.FindField(kItemName);
    // The row being edited is stored with the name it had.
    for (int row = 0; f && row < all.RecordCount(); ++row)
        if (all.TextAtRow(row, f->Index()).trimmed() == name)
            return true;
    return false;
}

void TRuleFolderPlan::itemBeforeEdit()
{
    TClientDataSet &items = m_plugins.RuleItems;
    if (m_itemBeforeEdit)
        m_itemBeforeEdit(items);
    m_itemEditedFrom = items.FieldByName(kItemName)->AsString().trimmed();
}

// Checks a new or changed step name and leaves a pending rename for itemAfterPost. A new step
// needs no record, since it has no older folder to move.
void TRuleFolderPlan::itemBeforePost()
{
    TClientDataSet &items = m_plugins.RuleItems;
    m_itemRenameTo.clear();
    if (m_itemBeforePost)
        m_itemBeforePost(items);
    // While Plan runs, names are being set back to match the disk, and the checks would refuse
    // some of them. Because m_itemRenameTo was cleared above, itemAfterPost records nothing
    // either.
    if (m_applying)
        return;
    const QString name = items.FieldByName(kItemName)->AsString().trimmed();
    const bool inserting = items.State() == dsInsert;
    if (!inserting && name == m_itemEditedFrom)
        return;
    // The name is the step's settings folder in its rule's folder.
    if (name.isEmpty())
        refuse(QStringLiteral("Stegets namn kan inte vara tomt."));
    if (stepNamed(name))
        refuse(QStringLiteral("Det finns redan ett steg med namnet %1. Varje steg, i alla regler, har ett eget namn.")
                   .arg(name));
    if (inserting)
        return;
    const QString rule = items.FieldByName(kItemRule)->AsString();
    const QString ruleDisk = diskName(rule);
    // The step's present folder name, through any earlier rename. As with rules, a step may return
    // to it even though the folder exists and has content.
    const QString own = m_stepRenamed.value(ruleDisk + QLatin1Char('/') + m_itemEditedFrom, m_itemEditedFrom);
    for (auto it = m_stepRenamed.constBegin(); it != m_stepRenamed.constEnd(); ++it)
        if (it.key().startsWith(ruleDisk + QLatin1Char('/')) && it.value() != own && it.value() == name)
            refuse(QStringLiteral("Namnet %1 hör till ett steg som har bytt namn. Spara med OK innan namnet används "
                                  "igen.")
                       .arg(name));
    // The step's folder moves to the new name at OK: a folder of that name
    // with something in it would be mixed with the step's own.
    const QString target = ruleFolder() + ruleDisk + QLatin1Char('/') + name;
    if (name != own && QFileInfo(target).exists()
        && !QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        refuse(QStringLiteral("Mappen %1 finns redan. Välj ett annat namn på steget.").arg(target));
    // The rule's disk name is stored, not its shown name, because it becomes the first part of the
    // m_stepRenamed key.
    m_itemRenameRule = ruleDisk;
    m_itemRenameFrom = m_itemEditedFrom;
    m_itemRenameTo = name;
}

void TRuleFolderPlan::itemAfterPost()
{
    if (m_itemAfterPost)
        m_itemAfterPost(m_plugins.RuleItems);
    if (m_itemRenameTo.isEmpty())
        return;
    const QString prefix = std::exchange(m_itemRenameRule, QString()) + QLatin1Char('/');
    const QString from = std::exchange(m_itemRenameFrom, QString());
    const QString to = std::exchange(m_itemRenameTo, QString());
    // take removes the old key and returns an empty string when the step had not been renamed
    // before; its folder is then still called by the old name. S1 to S2 stores "R/S2" -> S1, then
    // S2 to S3 gives "R/S3" -> S1, and S3 back to S1 stores nothing.
    const QString disk = m_stepRenamed.take(prefix + from);
    const QString held = disk.isEmpty() ? from : disk;
    if (held != to)
        m_stepRenamed.insert(prefix + to, held);
    m_itemEditedFrom = to;
}

void TRuleFolderPlan::itemBeforeDelete()
{
    TClientDataSet &items = m_plugins.RuleItems;
    if (m_itemBeforeDelete)
        m_itemBeforeDelete(items);
    // The step's folder stays on disk under the name it has there.
    m_stepRenamed.remove(diskName(items.FieldByName(kItemRule)->AsString()) + QLatin1Char('/')
                         + items.FieldByName(kItemName)->AsString().trimmed());
}

// Adds one rename act for each renamed step whose folder exists. When the folder entry is a
// symbolic link it is not renamed; the step gets its old name back in the table and a message says
// so.
void TRuleFolderPlan::planStepRenames(TRuleChange &change, QStringList &messages)
{
    const QString root = ruleFolder();
    // Iterates over a copy because entries are removed from m_stepRenamed inside the loop.
    const QHash<QString, QString> renamed = m_stepRenamed;
    for (auto it = renamed.constBegin(); it != renamed.constEnd(); ++it) {
        // Splits the key at its last slash: "A/S2" gives rule folder A and new step name S2, while
        // the value S1 is the folder to rename.
        const int slash = it.key().lastIndexOf(QLatin1Char('/'));
        const QString ruleDisk = it.key().left(slash);
        const QString to = it.key().mid(slash + 1);
        const QString &from = it.value();
        // The whole rule folder is going to be removed, so renaming inside it would be pointless.
        if (m_deleted.contains(ruleDisk))
            continue;
        const QDir folder(root + ruleDisk);
        const QFileInfo source(folder.filePath(from));
        // exists() follows links and is false for a dangling one, hence the extra test. When
        // neither holds, the step has no folder and there is nothing to move.
        if (!source.exists() && !source.isSymLink())
            continue;
        if (!source.isSymLink()) {
            change.addAct({TRuleChange::Act::Rename, ruleDisk + QLatin1Char('/') + from,
                           ruleDisk + QLatin1Char('/') + to, QString()});
            continue;
        }
        messages << QStringLiteral("Mappen %1 kunde inte byta namn till %2. Steget heter kvar %3.")
                        .arg(folder.filePath(from), folder.filePath(to), from);
        // Tables and disk stay in step: the step keeps its old name.
        m_stepRenamed.remove(it.key());
        TClientDataSet &items = m_plugins.RuleItems;
        TDataSource *master = items.MasterSource();
        // With the master link in place only the current rule's steps would be visible, and the
        // step to correct may belong to another rule. The guard puts the link back even when an
        // edit throws.
        items.SetMasterSource(nullptr);
        const auto restore = qScopeGuard([&] { items.SetMasterSource(master); });
        TField *rule = items.FieldByName(kItemRule);
        TField *item = items.FieldByName(kItemName);
        for (items.First(); !items.Eof(); items.Next())
            if (diskName(rule->AsString()) == ruleDisk && item->AsString().trimmed() == to) {
                items.Edit();
                item->SetAsString(from);
                items.Post();
                break;
            }
    }
}

// Does for rule folders what planStepRenames does for step folders, and in addition requires the
// old folder name to be a valid rule name before a rename is planned.
void TRuleFolderPlan::planRuleRenames(TRuleChange &change, QStringList &messages)
{
    const QString root = ruleFolder();
    // A copy is needed here too: the Post below runs afterPost, which changes m_renamed.
    const QHash<QString, QString> renamed = m_renamed;
    for (auto it = renamed.begin(); it != renamed.end(); ++it) {
        const QString &to = it.key();
        const QString &from = it.value();
        const QFileInfo source(root + from);
        if (!source.exists() && !source.isSymLink())
            continue;
        if (TDMPlugins::IsValidRuleName(from) && !source.isSymLink()) {
            change.addAct({TRuleChange::Act::Rename, from, to, QString()});
            continue;
        }
        messages << QStringLiteral("Mappen %1 kunde inte byta namn till %2. Regeln heter kvar %3.")
                        .arg(root + from, root + to, from);
        // Tables and disk stay in step: the rule keeps its old name.
        TClientDataSet &rules = m_plugins.Rules;
        // This edit goes through beforePost and afterPost like one made by the operator. For an
        // entry B -> A, setting the name to A is accepted as the rule's own folder, the entry is
        // dropped, and renameItems moves the steps from B back to A.
        if (rules.Locate(kRuleName, to)) {
            rules.Edit();
            rules.FieldByName(kRuleName)->SetAsString(from);
            rules.Post();
        }
    }
}

void TRuleFolderPlan::planPanels(TRuleChange &change)
{
    if (m_staged.isEmpty())
        return;
    // Only the steps that are still there: a deleted rule's or a removed
    // step's panel stored nothing anyone will read. Each is written where
    // the step's folder is once the renames are done.
    TClientDataSet all;
    all.CloneCursor(m_plugins.RuleItems, true);
    const TField *rule = all.FindField(kItemRule);
    const TField *item = all.FindField(kItemName);
    for (int row = 0; rule && item && row < all.RecordCount(); ++row) {
        const QString ruleName = all.TextAtRow(row, rule->Index());
        const QString itemName = all.TextAtRow(row, item->Index()).trimmed();
        // Uses the folder's name on disk before the renames, because that is the path under which
        // panelFolder registered the copy.
        const QString stepFolder = QDir::cleanPath(ruleFolder() + diskStep(ruleName, itemName));
        const auto staged = m_staged.constFind(stepFolder);
        if (staged == m_staged.constEnd())
            continue;
        QFile copy(QDir(staged.value()).filePath(kSettingsFile));
        // No readable plugins.ini in the copy means there are no settings to write for this step.
        if (!copy.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = copy.readAll();
        QFile current(QDir(stepFolder).filePath(kSettingsFile));
        // Settings identical to those on disk need no act, so merely opening a panel changes
        // nothing.
        if (current.open(QIODevice::ReadOnly) && current.readAll() == bytes)
            continue;
        // The target is given with the names now in the table, since the panels are written after
        // the renames. The SHA-256 of the bytes read here goes along with the path of the copy.
        change.addAct({TRuleChange::Act::Panel, copy.fileName(), ruleName + QLatin1Char('/') + itemName,
                       QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())});
    }
}

// Moves all steps from one rule name to another, and then the rule named in the order import
// settings if it matches without regard to case.
void TRuleFolderPlan::renameItems(const QString &from, const QString &to)
{
    TClientDataSet &items = m_plugins.RuleItems;
    if (items.Active()) {
        items.CheckBrowseMode();
        TDataSource *master = items.MasterSource();
        // Detached so that Locate can find the rule's steps whichever rule is current, and put
        // back on both the normal and the failing path.
        items.SetMasterSource(nullptr);
        try {
            // Each post takes one row away from the old name, so the search starts over until no
            // row matches.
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
        // Edit is called only from browse state, so an edit already under way on this record
        // continues. The record is not posted here.
        if (orders->State() == dsBrowse)
            orders->Edit();
        rule->SetAsString(to);
    }
}

// Adds the acts in the order they depend on each other and returns messages for renames that could
// not be planned. The two rename steps may set names back in the tables, so planPanels has to run
// after them to see the final names.
QStringList TRuleFolderPlan::Plan(TRuleChange &change)
{
    QStringList messages;
    const QScopedValueRollback<bool> applying(m_applying, true);
    // The steps' folders are renamed inside their rules' folders as they
    // are on disk, then the rules' folders, then the panels' settings go
    // where the steps are, then the deleted rules' folders go.
    planStepRenames(change, messages);
    planRuleRenames(change, messages);
    planPanels(change);
    for (const QString &disk : std::as_const(m_deleted))
        change.addAct({TRuleChange::Act::Remove, disk, QString(), QString()});
    if (m_staging) {
        // Kept until the change is settled, should OK die half-way.
        m_staging->setAutoRemove(false);
        change.setStaging(m_staging->path());
    }
    return messages;
}

// Forgets the plan's records and then tidies up folders. After Plan has turned off automatic
// removal, resetting m_staging leaves the staged directory on disk.
void TRuleFolderPlan::Done()
{
    m_deleted.clear();
    m_renamed.clear();
    m_stepRenamed.clear();
    m_staged.clear();
    m_staging.reset();
    // Folders made in the dialog for names no rule has any longer.
    const QString root = ruleFolder();
    QSet<QString> names;
    const TClientDataSet &rules = m_plugins.Rules;
    if (const TField *f = rules.FindField(kRuleName))
        for (int row = 0; row < rules.RecordCount(); ++row)
            names.insert(rules.TextAtRow(row, f->Index()));
    // rmdir removes only empty folders, so a folder with content stays even when no rule has its
    // name. Folders that existed when the plan was made are left alone.
    for (const QString &d : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!m_foldersAtStart.contains(d) && !names.contains(d))
            QDir(root).rmdir(d);
}

// Drops the plan without adding any acts and removes the empty folders that have appeared since it
// was made. The datasets themselves are not touched here.
void TRuleFolderPlan::Discard()
{
    const QString root = ruleFolder();
    for (const QString &d : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!m_foldersAtStart.contains(d))
            QDir(root).rmdir(d);
    m_deleted.clear();
    m_renamed.clear();
    m_stepRenamed.clear();
    m_staged.clear();
    // Plan may have switched automatic removal off. It is switched on again so that the reset
    // deletes the staged copies, which may contain logins.
    if (m_staging)
        m_staging->setAutoRemove(true);
    m_staging.reset();
}
