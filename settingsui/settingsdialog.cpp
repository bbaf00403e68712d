/*
 * Runs the settings dialog as one change that is either kept or taken back. The pages edit the
 * shared settings tables directly, so ShowSettingsDialog first copies these tables into a
 * TSettingsSnapshot and lets a TRuleFolderPlan hold back the changes to rule folders.
 * TFormSettings builds the pages, shows the one chosen in the tree and posts pending edits at OK.
 * Cancel drops the folder plan and puts the copies back. OK writes the files through a TRuleChange
 * and then moves the folders; if that fails before the folders have changed, files and tables are
 * put back.
 */
#include "settingsui/settingsdialog.h"

#include "app/maindm.h"
#include "app/rulechange.h"
#include "app/settingscatalog.h"
#include "app/settingsstore.h"
#include "automation/dmplugins.h"
#include "foundation/exceptiontext.h"
#include "foundation/winutil.h"
#include "platform/ledger/intentledger.h"
#include "platform/ui/guardedcommand.h"
#include "platform/ui/messagedlgsv.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/ui/dialogservice.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/headerpanel.h"
#include "platform/win/inifile.h"
#include "settingsui/pages.h"
#include "settingsui/rulefolderplan.h"
#include "settingsui/rulemaker.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>

// ---- TSettingsSnapshot -------------------------------------------------

struct TSettingsSnapshot::Entry {
    // Not owned; the table has to outlive the snapshot, as Restore writes into it.
    TClientDataSet *table;
    std::unique_ptr<TClientDataSet> copy;
    // The position when the copy was made, counted from 1; values below 1 are not restored.
    int recNo = -1;
};

std::vector<TClientDataSet *> TSettingsSnapshot::SettingsTables()
{
    std::vector<TClientDataSet *> tables;
    if (MainDM) {
        tables = MainDM->settingsTables();
        for (const char *name : {"CDSExportSQLPrefs", "CDSExportCustomerPricelistData"})
            if (TClientDataSet *t = MainDM->settingsTable(QLatin1String(name)))
                tables.push_back(t);
    }
    if (DMPlugins) {
        // Rules comes before RuleItems, and postPending and Restore keep this order: a rule is
        // posted before its steps and put back before them.
        tables.push_back(&DMPlugins->Rules);
        tables.push_back(&DMPlugins->RuleItems);
    }
    return tables;
}

TSettingsSnapshot::TSettingsSnapshot(std::vector<TClientDataSet *> tables)
{
    for (TClientDataSet *t : tables) {
        // A table that is missing or closed gets no entry, so Restore leaves it alone and Changed
        // reports it as unchanged.
        if (!t || !t->Active())
            continue;
        auto e = std::make_unique<Entry>();
        e->table = t;
        e->recNo = t->RecNo();
        // Posted rows only: an edit still pending when the dialog opens is
        // not what the table held.
        TDataSource *master = t->MasterSource();
        // The master is taken off during the copy, so that what is copied does not hang on which
        // master row is current. For RuleItems that would be the current rule.
        if (master)
            t->SetMasterSource(nullptr);
        e->copy = std::make_unique<TClientDataSet>();
        try {
            e->copy->AssignData(*t);
        } catch (...) {
            // The live table must get its master back even when copying fails, or its rows would
            // no longer follow the master.
            if (master)
                t->SetMasterSource(master);
            throw;
        }
        if (master) {
            t->SetMasterSource(master);
        }
        m_entries.push_back(std::move(e));
    }
}

TSettingsSnapshot::~TSettingsSnapshot() = default;

void TSettingsSnapshot::Restore()
{
    for (auto &e : m_entries) {
        TClientDataSet *t = e->table;
        if (!t->Active())
            continue;
        // A row still being edited is dropped first; it belongs to the state being undone.
        if (t->State() == dsEdit || t->State() == dsInsert)
            t->Cancel();
        TDataSource *master = t->MasterSource();
        // Index and master are read from the table as it is now, before its data is replaced, and
        // set again afterwards. An index name goes before index fields when both are present.
        const QString indexName = t->IndexName();
        const QString indexFields = t->IndexFieldNames();
        if (master)
            t->SetMasterSource(nullptr);
        t->AssignData(*e->copy);
        if (!indexName.isEmpty())
            t->SetIndexName(indexName);
        else if (!indexFields.isEmpty())
            t->SetIndexFieldNames(indexFields);
        if (master)
            t->SetMasterSource(master);
        // Only a table without a master gets its position back, since a detail table's rows depend
        // on the master's current row. A number beyond the last row is ignored.
        if (!master && e->recNo > 0 && e->recNo <= t->RecordCount())
            t->SetRecNo(e->recNo);
    }
}

// Compares text row by row and in order, so two rows that changed places count as a change even if
// no value differs.
bool TSettingsSnapshot::Changed(const TClientDataSet *table) const
{
    for (const auto &e : m_entries) {
        if (e->table != table)
            continue;
        const TClientDataSet &copy = *e->copy;
        if (copy.RecordCount() != table->RecordCount())
            return true;
        // For a single record the live field is read, so an edit not yet posted already counts as
        // a change. Larger tables are compared by their stored rows.
        const bool current = table->RecordCount() == 1; // a one-record table: its current record
        for (int row = 0; row < copy.RecordCount(); ++row)
            for (int f = 0; f < table->FieldCount(); ++f) {
                TField *field = table->Fields(f);
                const TField *other = copy.FindField(field->FieldName());
                // A field the copy lacks is taken as empty, and so counts as changed only when it
                // now holds text.
                const QString was = other ? copy.TextAtRow(row, other->Index()) : QString();
                const QString now = current ? field->AsString() : table->TextAtRow(row, f);
                if (was != now)
                    return true;
            }
        return false;
    }
    return false;
}

// ---- TFormSettings -----------------------------------------------------

namespace {

// Pending edits are posted; a row added and left untouched is dropped
// rather than saved empty.
void postPending(const std::vector<TClientDataSet *> &tables)
{
    // Posting can throw when a table refuses its row; both callers catch that, the OK button to
    // keep the dialog open and ShowSettingsDialog to report it.
    for (TClientDataSet *t : tables)
        if (t->Active() && (t->State() == dsEdit || t->State() == dsInsert))
            t->CheckBrowseMode();
}

} // namespace

// Returned by reference so that other code can assign the factory. It has to be set before a
// dialog is constructed, because BuildPages asks for it there; while it is empty a placeholder
// page is shown.
std::function<QWidget *(QWidget *)> &TFormSettings::ScripterPageFactory()
{
    static std::function<QWidget *(QWidget *)> factory;
    return factory;
}

// When set, it is called in place of exec() with the finished dialog, and its result is compared
// with QDialog::Accepted. This lets the dialog be driven without a user.
std::function<int(TFormSettings &)> &TFormSettings::ExecHook()
{
    static std::function<int(TFormSettings &)> hook;
    return hook;
}

TFormSettings::TFormSettings(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Inställningar"));
    setObjectName(QStringLiteral("FormSettings"));
    resize(1000, 720);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    const THeaderPanel header = makeHeaderPanel(this, QStringLiteral("Inställningar för applikationen"), 1.3, 1);
    auto *icon = new QLabel(header.frame);
    icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(32, 32));
    header.layout->addWidget(icon);
    layout->addWidget(header.frame);

    auto *split = new QSplitter(this);
    TreeView1 = new QTreeWidget(split);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    TreeView1->setMinimumWidth(250);
    auto *scroll = new QScrollArea(split);
    scroll->setWidgetResizable(true);
    ScrollBox1 = new QWidget;
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    // AddPage puts the pages into this layout, so it has to exist before BuildPages runs.
    new QVBoxLayout(ScrollBox1);
    scroll->setWidget(ScrollBox1);
    split->addWidget(TreeView1);
    split->addWidget(scroll);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 740});
    layout->addWidget(split, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addStretch();
    OkButton = new QPushButton(QStringLiteral("&OK"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    // Return outside an edit (a grid keeps its own) is OK, whatever button
    // of a page comes first.
    OkButton->setDefault(true);
    CancelButton = new QPushButton(QStringLiteral("&Cancel"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    layout->addWidget(StatusBar1);

    connect(OkButton, &QPushButton::clicked, this, [this] {
        // What is still being typed is taken, and a row the tables refuse
        // (a rule without a name) keeps the dialog open with its message.
        for (TDBGrid *grid : findChildren<TDBGrid *>())
            grid->CommitEdit();
        if (RunGuarded([] { postPending(TSettingsSnapshot::SettingsTables()); }))
            accept();
    });
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Clicking the node that is already current changes no current item, hence the second signal.
    // A click on another node runs the handler twice, with the same result.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { TreeView1Click(); });
    connect(TreeView1, &QTreeWidget::itemClicked, this, [this] { TreeView1Click(); });

    // Comes last, because adding pages and choosing the first node use the tree, the scroll area
    // and the signals set up above.
    BuildPages();
}

TFormSettings::~TFormSettings()
{
    // Pages unbind from the settings tables before the dialog goes.
    for (QWidget *w : m_forms)
        delete w;
    m_forms.clear();
}

void TFormSettings::BuildPages()
{
    // A second call would add the pages twice.
    if (!m_forms.empty())
        return;
    AddPage(QString(), MakeGeneralPage(this));
    AddPage(QStringLiteral("Visma"), MakeIntegrationMenuPage(this));
    AddPage(QStringLiteral("Visma"), MakeTimeReportingPage(this));
    for (const GroupedPage &g : MakeExportPages(this))
        AddPage(g.group, g.page);
    for (TSettingsPage *p : MakeImportPages(this))
        AddPage(QStringLiteral("Import"), p);
    QWidget *scripter = ScripterPageFactory() ? ScripterPageFactory()(this) : nullptr;
    if (!scripter) {
        auto *page = new TSettingsPage(QStringLiteral("Scripter"), QStringLiteral("Scripter"), this);
        page->Body()->addWidget(new QLabel(QStringLiteral("Scripthanteringen finns inte i denna version."), page));
        page->Body()->addStretch(1);
        scripter = page;
    }
    // AddPage uses the window title both as the node's text and to detect duplicates, so a page
    // from the factory must have one.
    if (scripter->windowTitle().isEmpty())
        scripter->setWindowTitle(QStringLiteral("Scripter"));
    AddPage(QString(), scripter);
    if (DMPlugins)
        AddPage(QString(), new TFormRuleMaker(*DMPlugins, this));
    if (QTreeWidgetItem *first = TreeView1->topLevelItem(0))
        TreeView1->setCurrentItem(first);
    // Called directly as well, since setCurrentItem sends no signal when the node was current
    // already.
    TreeView1Click();
}

// Searches all levels for the whole text, letter case included. Groups and pages are searched
// alike, and the first match wins.
QTreeWidgetItem *TFormSettings::FindNodeByText(const QString &text) const
{
    const auto found = TreeView1->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// Takes over the page. One whose caption is already in the tree is deleted at once, so the caller
// must not use the pointer afterwards.
void TFormSettings::AddPage(const QString &group, QWidget *page)
{
    const QString caption = page->windowTitle();
    if (FindNodeByText(caption)) {
        delete page;
        return;
    }
    page->setParent(ScrollBox1);
    m_forms.push_back(page);
    page->hide();
    ScrollBox1->layout()->addWidget(page);
    auto *node = new QTreeWidgetItem(QStringList{caption});
    // The tree node finds its page through this pointer; group nodes carry none.
    node->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void *>(page)));
    if (group.isEmpty()) {
        TreeView1->addTopLevelItem(node);
    } else {
        QTreeWidgetItem *parent = FindNodeByText(group);
        // The first page of a group makes its node and later ones join it, so the "Visma" pages
        // end up under one parent.
        if (!parent) {
            parent = new QTreeWidgetItem(QStringList{group});
            TreeView1->addTopLevelItem(parent);
        }
        parent->addChild(node);
        parent->setExpanded(true);
    }
    node->setExpanded(true);
}

void TFormSettings::TreeView1Click()
{
    QTreeWidgetItem *node = TreeView1->currentItem();
    if (!node)
        return;
    auto *page = static_cast<QWidget *>(node->data(0, Qt::UserRole).value<void *>());
    // Hides the other pages before showing the chosen one. A group node has no page, so choosing
    // it leaves the area empty.
    for (QWidget *w : m_forms)
        if (w != page)
            w->hide();
    if (page)
        page->show();
}

bool TFormSettings::SelectNode(const QString &text)
{
    QTreeWidgetItem *node = FindNodeByText(text);
    if (!node)
        return false;
    TreeView1->setCurrentItem(node);
    TreeView1Click();
    return true;
}

// ---- opening and closing ------------------------------------------------

bool ShowSettingsDialog(QWidget *owner)
{
    // Gives true when the dialog's settings stand, and false when it was cancelled or a failed
    // save was taken back. The copies are made before the dialog exists, so they hold what the
    // tables had before any edit.
    const std::vector<TClientDataSet *> tables = TSettingsSnapshot::SettingsTables();
    TSettingsSnapshot snapshot(tables);
    TClientDataSet *numbers = MainDM ? MainDM->settingsTable(QStringLiteral("CDSLopnr")) : nullptr;
    QList<qint64> numbersAtOpen;
    for (int i = 0; numbers && i < numbers->FieldCount(); ++i)
        numbersAtOpen.append(numbers->Fields(i)->AsLargeInt());
    // The rule folders change only when OK saves the rules.
    std::optional<TRuleFolderPlan> folders;
    if (DMPlugins)
        folders.emplace(*DMPlugins);
    bool ok = false;
    {
        // The inner block ends the dialog before anything is restored or saved, so its grids are
        // unbound by the time Restore replaces the data.
        TFormSettings dialog(owner);
        int result = QDialog::Rejected;
        if (TFormSettings::ExecHook())
            result = TFormSettings::ExecHook()(dialog);
        else if (!ui::isHeadless())
            result = dialog.exec();
        ok = result == QDialog::Accepted;
    }
    if (!ok) {
        if (folders)
            folders->Discard();
        // The plan goes before the tables are restored: it then gives back the table events it
        // took over, and its handlers do not run on the restored rows.
        folders.reset();
        snapshot.Restore();
        return false;
    }
    try {
        // The running numbers are written with the other settings, so a
        // number changed here is never lost. Only the numbers changed are
        // written: a run of another instance may have drawn others meanwhile.
        postPending(tables);
        // Compared field by field with the values at opening: if 100 and 200 were found and the
        // second is now 250, just that field goes into the list.
        QList<std::pair<QString, QString>> changed;
        for (int i = 0; numbers && i < numbers->FieldCount() && i < numbersAtOpen.size(); ++i)
            if (numbers->Fields(i)->AsLargeInt() != numbersAtOpen[i])
                changed.append({numbers->Fields(i)->FieldName(), QString::number(numbers->Fields(i)->AsLargeInt())});
        const TSettingsCatalog::Table *lopnr = TSettingsCatalog::Find(QStringLiteral("CDSLopnr"));
        if (!changed.isEmpty() && lopnr && MainDM->settingsStore().Loaded(QLatin1String(lopnr->name)))
            TIniFile(MainDM->getSettingsFileName()).WriteStrings(QLatin1String(lopnr->section), changed);
    } catch (const std::exception &e) {
        MessageDlgSv(QStringLiteral("Ett fel uppstod: ") + messageOf(e), ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    }
    if (!MainDM)
        return true;
    // One change over the settings file, the table files and the rule
    // folders: its plan is recorded before anything is touched (also when
    // no folder moves), then the files are written, then the folders
    // follow. A failure leaves the old state (the tables as the dialog
    // found them) and is said once.
    TRuleChange change(IntentLedger::fileIn(GetPrefsFolder(QString())), MainDM->getRuleFolder());
    // Folders that could not be renamed do not stop the save. Their messages are gathered with
    // those from Finish and shown together at the end.
    QStringList problems;
    if (folders)
        problems = folders->Plan(change);
    // kept: the plan stays open for the next start, with what it names.
    const auto fail = [&](const QString &message, bool kept = false) {
        if (folders && !kept)
            folders->Discard();
        folders.reset();
        snapshot.Restore();
        MessageDlgSv(message, ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
        return false;
    };
    // Takes back what the change has done, then fails with the given message. If undoing throws as
    // well, its message is added and the plan's folders are kept, because the recorded change
    // still names them.
    const auto undo = [&](QString message) {
        try {
            change.Undo();
        } catch (const std::exception &e) {
            return fail(message + QStringLiteral("\r\n") + messageOf(e), true);
        }
        return fail(message);
    };
    try {
        MainDM->saveSettings(&change);
    } catch (const std::exception &e) {
        // An exception before the plan was recorded means nothing was touched yet, so the tables
        // are restored without an undo.
        return change.Recorded() ? undo(messageOf(e)) : fail(messageOf(e));
    }
    // saveSettings can also return without an exception although the files were not written, so
    // this is asked separately before any folder moves.
    if (!change.FilesWritten())
        return undo(QStringLiteral("Regelfilerna kunde inte sparas; reglerna är som förut."));
    try {
        problems += change.Finish();
    } catch (const std::exception &e) {
        // Once folders have changed, the new rule files are kept to match them: the tables are not
        // restored, the message is shown and the dialog counts as saved. With the folders as
        // before, everything can still be undone.
        if (!change.FoldersAsBefore()) {
            folders.reset();
            MessageDlgSv(messageOf(e), ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
            return true;
        }
        return undo(messageOf(e));
    }
    // Only after Finish, as this forgets the renames and deletions that the folder moves were
    // planned from.
    if (folders)
        folders->Done();
    folders.reset();
    if (!problems.isEmpty())
        MessageDlgSv(problems.join(QStringLiteral("\r\n")), ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    return true;
}
