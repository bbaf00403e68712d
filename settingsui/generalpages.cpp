// The general page, the integration-menu page and the time-reporting page.
#include "platform/win/exception.h"
#include "settingsui/pages.h"

#include "app/maindm.h"
#include "erp/adkmenuinstaller.h"
#include "foundation/exceptiontext.h"
#include "platform/ui/messagedlgsv.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/ui/dbcontrols.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

// Builds three settings pages from lists of control descriptions and then adds by hand the button
// rows that those lists do not cover. Edits go into client datasets taken from MainDM, so MainDM
// must exist before a page is made. Folder pickers, program starts and connection tests are
// reached through one shared set of callable slots, which the click handlers look up when clicked.
// A slot may therefore be filled after the pages exist, and the handlers test a slot before
// calling it. Handlers that start programs, connect or change the menu turn exceptions into a
// message box.
TSettingsPageServices &SettingsPageServices()
{
    // Created on the first call and shared from then on. Callers must bind the result to a
    // reference: a plain "auto s" would copy the slots, and a slot assigned in the copy would not
    // be seen by the pages.
    static TSettingsPageServices services;
    return services;
}

namespace {

void showError(const QString &text) { MessageDlgSv(text, ui::MsgDlgType::Error, ui::MsgDlgBtn::OK); }

void showInfo(const QString &text) { MessageDlgSv(text, ui::MsgDlgType::Information, ui::MsgDlgBtn::OK); }

// The parent owns the button and the layout merely places it, so the row may still be unattached
// when buttons are added. The row gets its own place in the group later, through insertLayout or
// addLayout.
QPushButton *addButton(QWidget *parent, QBoxLayout *layout, const QString &caption, const QString &name)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(name);
    layout->addWidget(b);
    return b;
}

// Picks a folder for the field and posts it at once; a cancelled picker
// changes nothing.
void pickFolder(TClientDataSet *table, const QString &field)
{
    auto &s = SettingsPageServices();
    // A null or closed table, or an unset picker slot, makes the click do nothing, without a
    // message. The null test must stand first because the next test dereferences the pointer.
    if (!table || !table->Active() || !s.browseForFolder)
        return;
    const QString folder = s.browseForFolder(QStringLiteral("Välj mapp"), table->FieldByName(field)->AsString());
    if (folder.isEmpty())
        return;
    // Edit is called just when the record is not already being edited or inserted, so changes the
    // user has begun in other fields are kept. The Post below then stores the record with those
    // changes included.
    if (table->State() != dsEdit && table->State() != dsInsert)
        table->Edit();
    table->FieldByName(field)->SetAsString(folder);
    table->Post();
}

} // namespace

// The folder of the company's tables for "Öppna": from the directory part
// of the company path upwards, the first folder holding a "*.DBF" file.
// Empty when none.
QString CompanyTableFolder(const QString &companyPath)
{
    QString text = companyPath;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // What follows the last separator is dropped, so a trailing one matters. "\srv\data\abc\"
    // becomes "/srv/data/abc/", the cut is at 13 and the search starts in "/srv/data/abc". Without
    // the trailing separator the cut is at 9 and it starts in "/srv/data".
    const int cut = text.lastIndexOf(QLatin1Char('/'));
    QString dir = cut >= 0 ? text.left(cut) : QString();
    // For "/abc" the cut is at 0 and the part to its left is empty, so the root is put back. A
    // text without a separator gives -1, stays empty and ends at the next test.
    if (dir.isEmpty() && cut == 0)
        dir = QStringLiteral("/");
    // The starting folder itself must exist. The search does not climb from a missing folder to a
    // parent that happens to be there.
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return QString();
    QDir d(dir);
    // Ends at the first folder with a match, at the root, or when cdUp fails, so it cannot run on
    // forever. QDir matches name filters without regard to case unless told otherwise, so "*.dbf"
    // also finds "ART.DBF".
    for (;;) {
        const QStringList files = d.entryList({QStringLiteral("*.dbf")}, QDir::Files | QDir::Hidden, QDir::Name);
        if (!files.isEmpty())
            return d.absolutePath();
        if (d.isRoot() || !d.cdUp())
            return QString();
    }
}

// The outer page holds just the tab widget; the two tabs are settings pages of their own, bound to
// different tables. The paths tab is rearranged after Build, and that order is needed because
// Group and findChild look up what Build has created.
TSettingsPage *MakeGeneralPage(QWidget *parent)
{
    auto *page = new TSettingsPage(QStringLiteral("Grundinställningar"), QStringLiteral("Grundinställningar"), parent);
    TClientDataSet *general = MainDM->settingsTable(QStringLiteral("InstallningarCDS"));
    TClientDataSet *lopnr = MainDM->settingsTable(QStringLiteral("CDSLopnr"));
    auto *tabs = new QTabWidget(page);
    tabs->setObjectName(QStringLiteral("PC_Normal"));
    page->Body()->addWidget(tabs, 1);

    // "Sökvägar"
    auto *paths = new TSettingsPage(QStringLiteral("Sökvägar"), QStringLiteral("Inställningar - Sökvägar"), tabs);
    // The entries give kind, field, caption, group, item texts, stored values and object name.
    // Item texts and values pair up by position: "Automatisk" is stored as "0" and "Windows" as
    // "3", so a new mode needs an addition to both lists at the same place. The group texts and
    // object names are used as lookup keys further down and must be changed together with those
    // lookups.
    paths->Build(
        {
            {CtlKind::Edit,
             QStringLiteral("SPCSPathSRC"),
             QStringLiteral("Sökväg till Visma Administration Företag"),
             QStringLiteral("Källa"),
             {},
             {},
             QStringLiteral("DBEdit1")},
            {CtlKind::Edit,
             QStringLiteral("CompanyUsername"),
             QStringLiteral("Användarnamn"),
             QStringLiteral("Källa"),
             {},
             {},
             QStringLiteral("DBEdit5")},
            {CtlKind::Password,
             QStringLiteral("CompanyPassword"),
             QStringLiteral("Lösenord"),
             QStringLiteral("Källa"),
             {},
             {},
             QStringLiteral("DBEdit6")},
            {CtlKind::Pick,
             QStringLiteral("CompanySQLAuthMode"),
             QStringLiteral("Läge:"),
             QStringLiteral("SQL"),
             {QStringLiteral("Automatisk"), QStringLiteral("SQL"), QStringLiteral("Visma"), QStringLiteral("Windows")},
             {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
             QStringLiteral("CBSQLAuthMode")},
            {CtlKind::Edit,
             QStringLiteral("CompanySQLUsername"),
             QStringLiteral("Användarnamn:"),
             QStringLiteral("SQL"),
             {},
             {},
             QStringLiteral("DBEUSERNAME")},
            {CtlKind::Password,
             QStringLiteral("CompanySQLPassword"),
             QStringLiteral("Lösenord:"),
             QStringLiteral("SQL"),
             {},
             {},
             QStringLiteral("DBEPASSWORD")},
            {CtlKind::Edit,
             QStringLiteral("FORCED_WORKFOLDER"),
             QStringLiteral("Arbetsmapp för import och exportfiler."),
             QStringLiteral("Import / Export"),
             {},
             {},
             QStringLiteral("DBEdit8")},
            {CtlKind::Text,
             {},
             QStringLiteral("Om ingenting anges kommer <Programdata> att användas som standard. (Rekommenderat)."),
             QStringLiteral("Import / Export")},
            {CtlKind::Text,
             {},
             QStringLiteral("Det kan vara lämpligt att ändra denna sökväg om ni vill använda en nätverksresurs "
                            "istället för den lokala datorn."),
             QStringLiteral("Import / Export")},
            {CtlKind::Text, {}, QStringLiteral("Om inget värde anges används:"), QStringLiteral("Import / Export")},
            {CtlKind::Text,
             {},
             GetPrefsFolder(QStringLiteral("import")),
             QStringLiteral("Import / Export"),
             {},
             {},
             QStringLiteral("Label20")},
        },
        general);
    // Found by object name; a page without such a panel is simply left as it is.
    if (auto *h = paths->findChild<QWidget *>(QStringLiteral("HeaderPanel")))
        h->hide();
    // The inner group "SQL" sits inside "Källa".
    if (QGroupBox *source = paths->Group(QStringLiteral("Källa")); source && paths->Group(QStringLiteral("SQL"))) {
        // The group leaves the body's layout before it enters the other one, so that two layouts
        // do not manage the same widget. Adding it to the layout of "Källa" also makes that group
        // its Qt parent, so the two are shown, hidden and deleted together.
        paths->Body()->removeWidget(paths->Group(QStringLiteral("SQL")));
        source->layout()->addWidget(paths->Group(QStringLiteral("SQL")));
    }
    if (QGroupBox *source = paths->Group(QStringLiteral("Källa"))) {
        auto *row = new QHBoxLayout;
        QPushButton *browse = addButton(source, row, QStringLiteral("Bl&äddra"), QStringLiteral("SelectSPCSCompany"));
        QPushButton *open = addButton(source, row, QStringLiteral("Öppna"), QStringLiteral("tryOpenSPCS"));
        QPushButton *test = addButton(source, row, QStringLiteral("Testa"), QStringLiteral("TestSource"));
        row->addStretch();
        // Index 1 puts the buttons right after the first item of the group instead of at its end.
        // The cast holds only while the group's layout is a QBoxLayout; with a grid or form layout
        // it would be undefined behaviour.
        static_cast<QBoxLayout *>(source->layout())->insertLayout(1, row);
        // The page is the context object, so Qt drops the connection when the page is destroyed.
        // The handler keeps a plain pointer to the dataset, which must stay alive as long as the
        // page does.
        QObject::connect(browse, &QPushButton::clicked, page,
                         [general] { pickFolder(general, QStringLiteral("SPCSPathSRC")); });
        // The name must match the one given to SPCSPathSRC in the list above, as the handler uses
        // the pointer directly. Reading the control and not the dataset means that a path just
        // typed, but not yet posted, is the one opened.
        auto *edit = paths->findChild<TDBEdit *>(QStringLiteral("DBEdit1"));
        QObject::connect(open, &QPushButton::clicked, page, [edit] {
            try {
                const QString text = edit->text();
                if (!QFileInfo(text).isDir())
                    throw Exception(QStringLiteral("Mappen finns inte"));
                const QString folder = CompanyTableFolder(text);
                if (folder.isEmpty())
                    throw Exception(QStringLiteral("Fel uppstod när mapp skulle hämtas"));
                auto &s = SettingsPageServices();
                const QString program = s.adminProgram ? s.adminProgram() : QString();
                // An unset slot and an empty answer end up here alike. A bare program name is
                // refused too, so the program is not searched for along the PATH.
                if (program.isEmpty() || !QFileInfo(program).isAbsolute()) {
                    showError(QStringLiteral("Inget administrationsprogram är inställt för Visma Administration"));
                    return;
                }
                // absolutePath gives no trailing slash for an ordinary folder, so one is added:
                // "/srv/data" is passed as "/f" and "/srv/data/". The folder stays one list
                // element even when it contains spaces.
                const QStringList args{QStringLiteral("/f"), QDir(folder).absolutePath() + QLatin1Char('/')};
                // A missing slot and a start that returns false give the same message, raised as
                // an exception so that the catch below shows it.
                if (!s.startProgram || !s.startProgram(program, args))
                    throw Exception(QStringLiteral("Kunde inte starta ") + program);
            } catch (const std::exception &e) {
                showError(messageOf(e));
            }
        });
        QObject::connect(test, &QPushButton::clicked, page, [] {
            auto &s = SettingsPageServices();
            try {
                if (!s.testCompany)
                    throw Exception(QStringLiteral("Anslutningstest finns inte i denna version"));
                // testCompany runs while the text is being put together, before the box opens. If
                // it throws, the success message is skipped and the catch reports the failure
                // instead.
                showInfo(QStringLiteral("Det ser lovande ut! Ansluten till %1").arg(s.testCompany()));
            } catch (const std::exception &e) {
                showError(QStringLiteral("Något gick snett: ") + messageOf(e));
            }
        });
    }
    if (QGroupBox *io = paths->Group(QStringLiteral("Import / Export"))) {
        auto *row = new QHBoxLayout;
        QPushButton *browse = addButton(io, row, QStringLiteral("Bläddra"), QStringLiteral("SelectForcedFolder"));
        row->addStretch();
        static_cast<QBoxLayout *>(io->layout())->insertLayout(1, row);
        QObject::connect(browse, &QPushButton::clicked, page,
                         [general] { pickFolder(general, QStringLiteral("FORCED_WORKFOLDER")); });
    }
    tabs->addTab(paths, QStringLiteral("Sökvägar"));

    // "Löpnr"
    auto *numbers = new TSettingsPage(QStringLiteral("Löpnr"), QStringLiteral("Inställningar - Löpnrserier"), tabs);
    // These controls are bound to the number-series table, not to the general one used by the
    // other tab. Items, values and object name are left out and so start empty.
    numbers->Build(
        {
            {CtlKind::Edit, QStringLiteral("LOPNR_EXPORT_ORDER"), QStringLiteral("Ordernr"),
             QStringLiteral("Löpnr för EXPORT")},
            {CtlKind::Edit, QStringLiteral("LOPNR_EXPORT_FAKTUROR"), QStringLiteral("Fakturanr"),
             QStringLiteral("Löpnr för EXPORT")},
            {CtlKind::Edit, QStringLiteral("LOPNR_EXPORT_ARTIKLAR"), QStringLiteral("Artikel"),
             QStringLiteral("Löpnr för EXPORT")},
        },
        lopnr);
    tabs->addTab(numbers, QStringLiteral("Löpnr"));
    return page;
}

namespace {

// One menu line and its check box. The title is what tells the installer which entry is meant,
// since the handlers set it anew before asking CheckIfPresent; two rows should therefore not share
// a title.
struct MenuEntry {
    const char *box;
    const char *caption;
    const char *title;
    const char *parameters;
};

// The check boxes are made by looping over this array, and the handlers pair box i with row i.
// Reordering or adding rows thus needs no change elsewhere. The % marks are handed on as they
// stand, and the doubled backslash is a single one in the resulting text.
const MenuEntry kEntries[] = {
    {"checkStartApp", "Starta applikationen", "Vendrixport", ""},
    {"checkPlainImport", "Import", "Import", "/import"},
    {"checkPlainExport", "Export", "Export", "/export"},
    {"checkSmartExport", "Export - Visma register", "Exportera dokument",
     "/ftg %F /register %R /id %U /runscript export\\default_smart.pas /nevershutdown"},
};

// The menu file in use; false (after the message) when none was given.
bool chooseMenuFile(TAdkMenuInstaller &installer)
{
    // The installer remembers the file, so once one is chosen the later clicks on either button
    // ask nothing. After a cancelled choice the name is still empty and the next click starts
    // over.
    if (!installer.MenuFileName().trimmed().isEmpty())
        return true;
    QString file = TAdkMenuInstaller::FindIntegrationFile();
    if (!file.isEmpty()) {
        const auto answer =
            MessageDlgSv(QStringLiteral("Hittade menyfilen\r\n\r\n%1.\r\n Vill du uppdatera denna menyfil?").arg(file),
                         ui::MsgDlgType::Confirmation, ui::MsgDlgBtn::Yes | ui::MsgDlgBtn::No);
        // Anything but Yes, closing the box included, clears the found file and leads on to the
        // file picker below. Declining the suggestion is therefore not the same as cancelling.
        if (answer != ui::mrYes)
            file.clear();
    }
    if (file.isEmpty())
        file = installer.AskForFilename();
    if (file.isEmpty()) {
        showError(QStringLiteral("Installationen avbröts: ingen menyfil angavs."));
        return false;
    }
    installer.SetMenuFileName(file);
    return true;
}

} // namespace

// No settings table is involved here; the state lies in the check boxes and in the menu file. The
// boxes start unticked and show what the file holds once "Visa menyer" has run. "Uppdatera meny"
// takes the boxes as the wanted result, so an unticked box means that its entry is to be removed.
TSettingsPage *MakeIntegrationMenuPage(QWidget *parent)
{
    auto *page = new TSettingsPage(QStringLiteral("Integrationsmeny"),
                                   QStringLiteral("Integrera i Visma integrationsmenyn"), parent);
    // Both handlers hold a copy of this pointer, so they share one installer and one chosen menu
    // file. It is freed when the page goes and its connections with it.
    auto installer = std::make_shared<TAdkMenuInstaller>();
    installer->Category = QStringLiteral("Vendrixport");
    installer->ApplicationName = QStringLiteral("Vendrixport");
    installer->Company = QStringLiteral("Ostervall");
    // Without a slot the picker answers with an empty name, which chooseMenuFile would treat as no
    // choice made.
    installer->FilePicker = [] {
        auto &s = SettingsPageServices();
        return s.pickMenuFile ? s.pickMenuFile() : QString();
    };
    auto *group = new QGroupBox(QStringLiteral("Integrationsmeny"), page);
    auto *gl = new QVBoxLayout(group);
    // Filled in table order. The handlers copy the vector, while the boxes themselves belong to
    // the group.
    std::vector<QCheckBox *> boxes;
    for (const MenuEntry &e : kEntries) {
        auto *b = new QCheckBox(QString::fromUtf8(e.caption), group);
        b->setObjectName(QLatin1String(e.box));
        gl->addWidget(b);
        boxes.push_back(b);
    }
    auto *row = new QHBoxLayout;
    QPushButton *show = addButton(group, row, QStringLiteral("Visa menyer"), QStringLiteral("Button1"));
    QPushButton *update = addButton(group, row, QStringLiteral("Uppdatera meny"), QStringLiteral("Button6"));
    QPushButton *file = addButton(group, row, QStringLiteral("Visa integrationsfil"), QStringLiteral("ShowVismaMenu"));
    row->addStretch();
    gl->addLayout(row);
    page->Body()->addWidget(group);
    page->Body()->addStretch(1);

    // Asked at click time and not when the page is built, so the menu gets the program path that
    // applies at that moment.
    auto programFile = [] {
        auto &s = SettingsPageServices();
        return s.programFile ? s.programFile() : QString();
    };
    QObject::connect(show, &QPushButton::clicked, page, [installer, boxes, programFile] {
        try {
            if (!chooseMenuFile(*installer))
                return;
            installer->Command = programFile();
            // The installer is asked about one title at a time, so Title must be set before each
            // check. The answer overwrites the box, and ticks the user has made but not yet
            // written to the menu are lost.
            for (size_t i = 0; i < boxes.size(); ++i) {
                installer->Title = QString::fromUtf8(kEntries[i].title);
                boxes[i]->setChecked(installer->CheckIfPresent());
            }
        } catch (const std::exception &e) {
            showError(QStringLiteral("Ett fel uppstod: ") + messageOf(e));
        }
    });
    QObject::connect(update, &QPushButton::clicked, page, [installer, boxes, programFile] {
        try {
            if (!chooseMenuFile(*installer))
                return;
            installer->Command = programFile();
            const QString menu = installer->MenuFileName();
            // Four cases arise. Ticked and present: removed, then installed again, so that the
            // entry takes on the current command and parameters without being doubled. Ticked and
            // absent: installed. Unticked and present: removed. Unticked and absent: nothing
            // happens.
            for (size_t i = 0; i < boxes.size(); ++i) {
                installer->Title = QString::fromUtf8(kEntries[i].title);
                // Set on every round, because the shared installer would otherwise still carry the
                // parameters of the row before.
                installer->Parameters = QString::fromUtf8(kEntries[i].parameters);
                const bool present = installer->CheckIfPresent();
                if (boxes[i]->isChecked()) {
                    if (present)
                        installer->RemoveFromVismaIntegrationMenu(menu, false);
                    installer->InstallToVismaIntegrationMenu(menu);
                } else if (present) {
                    installer->RemoveFromVismaIntegrationMenu(menu, false);
                }
            }
            // Reached only when the whole loop went through. An exception halfway skips the
            // remaining rows and this message, and the calls already made for earlier rows are not
            // undone here.
            showInfo(
                QStringLiteral("Integrationsmenyn har uppdaterats.\r\nGlöm inte att starta om Visma Administration"));
        } catch (const std::exception &e) {
            showError(QStringLiteral("Ett fel uppstod: ") + messageOf(e));
        }
    });
    QObject::connect(file, &QPushButton::clicked, page, [] {
        try {
            // Looks the file up afresh and does not use the name kept in the installer, so this
            // button asks no question. When nothing is found, or no start slot is set, the click
            // passes without a message.
            const QString path = TAdkMenuInstaller::FindIntegrationFile();
            auto &s = SettingsPageServices();
            if (path.isEmpty() || !s.startProgram)
                return;
            // Shown in the desktop's file manager (the folder of the file).
            const QString folder = QFileInfo(path).absolutePath();
            if (QFileInfo(folder).isDir())
                s.startProgram(QStringLiteral("xdg-open"), {folder});
        } catch (const std::exception &e) {
            showError(QStringLiteral("Ett fel uppstod när filen skulle visas:") + messageOf(e));
        }
    });
    return page;
}

// The connection fields are edited in the CDSTidPrefs table, while the buttons work through the
// connect, list and disconnect slots. Testing and fetching databases close the connection again
// after the attempt; fetching users leaves it open.
TSettingsPage *MakeTimeReportingPage(QWidget *parent)
{
    auto *page =
        new TSettingsPage(QStringLiteral("Visma Tid inställningar"), QStringLiteral("Visma TID Inställningar"), parent);
    TClientDataSet *prefs = MainDM->settingsTable(QStringLiteral("CDSTidPrefs"));
    const QString db = QStringLiteral("Databas");
    page->Build(
        {
            {CtlKind::Edit,
             QStringLiteral("TIDDBServer"),
             QStringLiteral("Servernamn"),
             db,
             {},
             {},
             QStringLiteral("DBEdit1")},
            {CtlKind::Edit,
             QStringLiteral("TIDDBUser"),
             QStringLiteral("Användarnamn"),
             db,
             {},
             {},
             QStringLiteral("DBEdit2")},
            {CtlKind::Password,
             QStringLiteral("TIDDBPassword"),
             QStringLiteral("Lösenord"),
             db,
             {},
             {},
             QStringLiteral("DBEdit3")},
            {CtlKind::Combo,
             QStringLiteral("TIDDBName"),
             QStringLiteral("Databas"),
             db,
             {},
             {},
             QStringLiteral("DBComboBox1")},
            {CtlKind::CheckBox, QStringLiteral("TIDActivated"), QStringLiteral("Aktivera visma tid anslutningar"),
             QStringLiteral("Aktivera visma tid")},
            {CtlKind::Text,
             {},
             QStringLiteral("Användare som registrerar nya kunder:"),
             QStringLiteral("Inställningar - Import av kunder")},
        },
        prefs);
    auto &s = SettingsPageServices();
    Q_UNUSED(s);
    if (QGroupBox *g = page->Group(db)) {
        auto *row = new QHBoxLayout;
        QPushButton *test = addButton(g, row, QStringLiteral("Testa"), QStringLiteral("TestTidConnection"));
        QPushButton *fetch = addButton(g, row, QStringLiteral("Hämta databaser"), QStringLiteral("FetchDBList"));
        row->addStretch();
        static_cast<QBoxLayout *>(g->layout())->addLayout(row);
        // The object name ties this lookup to the TIDDBName entry above. That entry has no items
        // of its own, so the list is filled by the fetch button.
        auto *combo = page->findChild<TDBComboBox *>(QStringLiteral("DBComboBox1"));
        QObject::connect(test, &QPushButton::clicked, page, [] {
            auto &s = SettingsPageServices();
            try {
                if (!s.connectVismaTid)
                    throw Exception(QStringLiteral("Visma Tid finns inte i denna version"));
                s.connectVismaTid(true);
                showInfo(QStringLiteral("Anslutningen lyckades"));
            } catch (const std::exception &e) {
                showError(QStringLiteral("Ett fel uppstod: %1").arg(messageOf(e)));
            }
            // Stands after the try block so that it runs on success and on failure alike. The slot
            // must therefore accept being called when the connect itself failed.
            if (s.disconnectVismaTid)
                s.disconnectVismaTid();
        });
        QObject::connect(fetch, &QPushButton::clicked, page, [combo] {
            auto &s = SettingsPageServices();
            try {
                if (!s.connectVismaTid || !s.vismaTidDatabases)
                    throw Exception(QStringLiteral("Visma Tid finns inte i denna version"));
                s.connectVismaTid(false);
                // The names are fetched before the combo is touched, so a failing query leaves the
                // old list in place.
                const QStringList names = s.vismaTidDatabases();
                const QString current = combo->currentText();
                // Clearing and refilling changes the current text, and the blocker keeps the combo
                // from announcing those steps as edits. It lasts to the end of the try block and
                // so covers setEditText too, which puts the former name back even if it is not
                // among the fetched ones.
                const QSignalBlocker block(combo);
                combo->clear();
                combo->addItems(names);
                combo->setEditText(current);
            } catch (const std::exception &e) {
                showError(messageOf(e));
            }
            if (s.disconnectVismaTid)
                s.disconnectVismaTid();
        });
    }
    if (QGroupBox *g = page->Group(QStringLiteral("Inställningar - Import av kunder"))) {
        // An in-memory list without a Qt parent, so the page's OnDestroy has to delete it.
        // OnDestroy is set by plain assignment: another cleanup for this page must be added to
        // this function, not assigned over it.
        auto *users = new TClientDataSet(QStringLiteral("TIDUsers"));
        page->OnDestroy = [users] { delete users; };
        // Fields must be declared before CreateDataSet. Their order is also the order of the
        // values given to AppendRecord in the fetch handler.
        users->AddField(QStringLiteral("Signature"), ftString, 64);
        users->AddField(QStringLiteral("ProgramUserId"), ftInteger);
        users->AddField(QStringLiteral("Descr"), ftString, 255);
        users->CreateDataSet();
        auto *row = new QHBoxLayout;
        auto *lookup = new TDBLookupCombo(g);
        lookup->setObjectName(QStringLiteral("DBLookupComboX1"));
        // The user sees signature and description, while the ProgramUserId of the chosen row is
        // what goes into TIDDefaultUserId. The list has no rows until "Hämta" has been used.
        lookup->SetList(users, QStringLiteral("ProgramUserId"), QStringLiteral("Signature;Descr"));
        lookup->SetDataSource(page->SourceFor(prefs));
        lookup->SetDataField(QStringLiteral("TIDDefaultUserId"));
        row->addWidget(lookup, 1);
        QPushButton *fetch = addButton(g, row, QStringLiteral("Hämta"), QStringLiteral("FetchAlternatives"));
        static_cast<QBoxLayout *>(g->layout())->addLayout(row);
        QObject::connect(fetch, &QPushButton::clicked, page, [users, lookup] {
            auto &s = SettingsPageServices();
            try {
                if (!s.connectVismaTid || !s.vismaTidUsers)
                    throw Exception(QStringLiteral("Visma Tid finns inte i denna version"));
                // The connection stays open until the dialog closes.
                s.connectVismaTid(false);
                // Fetched before the old rows are emptied, so an error in the query keeps the
                // previous list.
                const auto rows = s.vismaTidUsers();
                users->EmptyDataSet();
                // A row of "AB", "12", "Lager" becomes signature AB, id 12 and description Lager.
                // QStringList::value gives an empty text past the end, so a short row does not
                // fail, and an id that is not a number becomes 0.
                for (const QStringList &r : rows)
                    users->AppendRecord({r.value(0), r.value(1).toInt(), r.value(2)});
                // Called once after the loop, when the new rows are complete, and not for each
                // row.
                lookup->RefreshList();
            } catch (const std::exception &e) {
                showError(QStringLiteral("Ett fel uppstod: ") + messageOf(e));
            }
        });
    }
    return page;
}
