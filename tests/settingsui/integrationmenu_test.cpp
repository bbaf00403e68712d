// Our entries in the ERP's integration menu file, and the page over it.
#include "erp/adkmenuinstaller.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "settingsui/pages.h"
#include "settingsui/settingsservices.h"
#include "testenv.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QFileInfo>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Two groups with different owners. The Vendrixport group is tagged Ostervall and holds one entry
// tagged Annat/Annan, spelled Menuitem, and one tagged as ours, spelled MenuItem. The Andras group
// carries an extra attribute and no meta tags, so a rewrite that drops what it does not know would
// show.
const char *const kForeign =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<DynamicMenuSetup>\n"
    "\t<Menu Name=\"Vendrixport\" meta_company=\"Ostervall\">\n"
    "\t\t<Menuitem Path=\"/annan\" Parameters=\"\" meta_app=\"Annat\" meta_company=\"Annan\">Import</Menuitem>\n"
    "\t\t<MenuItem Path=\"/gammal\" Parameters=\"/x\" meta_app=\"Vendrixport\" "
    "meta_company=\"Ostervall\">Export</MenuItem>\n"
    "\t</Menu>\n"
    "\t<Menu Name=\"Andras\" extra=\"kvar\"><MenuItem Path=\"/p\">Deras</MenuItem></Menu>\n"
    "</DynamicMenuSetup>\n";

// Sets the identity shared by the tests. Title and Parameters differ from entry to entry, so each
// test sets them itself when it needs them.
void ours(TAdkMenuInstaller &i)
{
    i.Category = QStringLiteral("Vendrixport");
    i.ApplicationName = QStringLiteral("Vendrixport");
    i.Company = QStringLiteral("Ostervall");
    i.Command = QStringLiteral("/opt/kvarnlink/kvarnlink");
}

// Callers pass the text with its angle brackets: ">Import<" matches an element's content, not the
// "/import" in Parameters.
int count(const QByteArray &xml, const char *what) { return int(xml.count(what)); }

TEST(IntegrationMenu, InstallCreatesUpdatesAndRemovesOnlyOurOwnEntries)
{
    // The test writes nothing at this path first, so the first install has to create the file as
    // well as the entry.
    const QString file = kvltest::makeTempDir() + QStringLiteral("/DynamicMenu.xml");
    TAdkMenuInstaller i;
    ours(i);
    i.Title = QStringLiteral("Import");
    i.Parameters = QStringLiteral("/import");
    i.InstallToVismaIntegrationMenu(file);
    QByteArray xml = kvltest::readFile(file);
    EXPECT_TRUE(xml.contains("encoding=\"ISO-8859-1\"")) << xml.constData();
    EXPECT_TRUE(xml.contains("meta_company=\"Ostervall\""));
    // Takes no path, so the answer rests on what the installer holds after the install above.
    EXPECT_TRUE(i.CheckIfPresent());

    // The same entry again is rewritten, never doubled.
    i.Parameters = QStringLiteral("/import /ny");
    // Title is unchanged and Parameters differ, so a count of 1 shows that parameters are not part
    // of what identifies an entry.
    i.InstallToVismaIntegrationMenu(file);
    xml = kvltest::readFile(file);
    EXPECT_EQ(count(xml, ">Import<"), 1);
    EXPECT_TRUE(xml.contains("/import /ny"));
    // With false the single entry named by Title is taken out; true, used further down, asks for
    // the whole group.
    i.RemoveFromVismaIntegrationMenu(file, false);
    EXPECT_FALSE(kvltest::readFile(file).contains(">Import<"));

    // Another program's entry of the same name stays; ours goes; the rest is kept.
    kvltest::writeFile(file, kForeign);
    // In kForeign the title Import belongs to the entry tagged Annat, so this first removal must
    // leave it. The second, for Export, meets our own tags.
    i.Title = QStringLiteral("Import");
    i.RemoveFromVismaIntegrationMenu(file, false);
    i.Title = QStringLiteral("Export");
    i.RemoveFromVismaIntegrationMenu(file, false);
    xml = kvltest::readFile(file);
    EXPECT_TRUE(xml.contains("meta_app=\"Annat\"")) << xml.constData();
    // "/gammal" is the Path of our Export entry. It goes although the installer's Command and
    // Parameters are different, so an entry written by an older installation can still be removed.
    EXPECT_FALSE(xml.contains("/gammal"));
    EXPECT_TRUE(xml.contains("extra=\"kvar\""));
    EXPECT_TRUE(xml.contains(">Deras<"));

    // The whole group goes only when its company tag is ours.
    TAdkMenuInstaller other;
    ours(other);
    // Annan is also the company of the Import entry inside the group. The group must stay all the
    // same, because the tag on the Menu element itself decides.
    other.Company = QStringLiteral("Annan");
    other.RemoveFromVismaIntegrationMenu(file, true);
    EXPECT_TRUE(kvltest::readFile(file).contains("Name=\"Vendrixport\""));
    // The Annat entry is still in the group at this point and does not keep the group alive.
    i.RemoveFromVismaIntegrationMenu(file, true);
    xml = kvltest::readFile(file);
    EXPECT_FALSE(xml.contains("Name=\"Vendrixport\""));
    EXPECT_TRUE(xml.contains("Name=\"Andras\""));
}

TEST(IntegrationMenu, BrokenFileIsReportedAndLeftAlone)
{
    const QString file = kvltest::makeTempDir() + QStringLiteral("/DynamicMenu.xml");
    // Neither element is closed, so the text is not well-formed XML and cannot be parsed.
    kvltest::writeFile(file, "<DynamicMenuSetup><Menu>");
    TAdkMenuInstaller i;
    ours(i);
    i.Title = QStringLiteral("Import");
    try {
        i.InstallToVismaIntegrationMenu(file);
        // FAIL returns from the test, so the comparison of the file's bytes at the end is reached
        // by way of the catch block.
        FAIL() << "no error";
    } catch (const std::exception &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Kunde inte ladda in integrationsmeny: ")));
    }
    // Compared byte for byte: a failed load must not end in an emptied or half-written file.
    EXPECT_EQ(kvltest::readFile(file), QByteArray("<DynamicMenuSetup><Menu>"));
}

// Gives each test a dialog service that records messages instead of showing them, and page
// services that start out empty again afterwards.
class MenuPage : public ::testing::Test {
protected:
    // The services are shared between tests and may hold lambdas that refer to a test's local
    // variables, so they must be cleared before a later test can call them.
    void TearDown() override { SettingsPageServices() = TSettingsPageServices{}; }
    ui::TestDialogService dialogs;
    // Declared after dialogs, and so destroyed before it: the registration ends while the object
    // it points to still exists.
    ui::ScopedDialogService scoped{dialogs};
};

TEST_F(MenuPage, CancelledPickerWritesNothingAndANewFileGetsTheCheckedEntries)
{
    std::unique_ptr<TSettingsPage> page(MakeIntegrationMenuPage(nullptr));
    const QString file = kvltest::makeTempDir() + QStringLiteral("/meny.xml");
    QString picked;
    // Reads picked through a reference, so changing the variable changes the picker's next answer.
    // The empty string it starts with counts as a cancelled choice.
    SettingsPageServices().pickMenuFile = [&] { return picked; };
    SettingsPageServices().programFile = [] { return QStringLiteral("/opt/kvarnlink/kvarnlink"); };
    auto *update = page->findChild<QPushButton *>(QStringLiteral("Button6"));
    update->click();
    ASSERT_EQ(dialogs.messages.size(), size_t(1));
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Installationen avbröts: ingen menyfil angavs."));
    EXPECT_FALSE(QFileInfo::exists(file));

    picked = file;
    page->findChild<QPushButton *>(QStringLiteral("Button1"))->click(); // "Visa menyer"
    for (const char *box : {"checkStartApp", "checkPlainImport", "checkPlainExport", "checkSmartExport"})
        EXPECT_FALSE(page->findChild<QCheckBox *>(QLatin1String(box))->isChecked()) << box;
    // Two of the four boxes are ticked. Update must write those two entries and leave out Import,
    // whose box stays clear.
    page->findChild<QCheckBox *>(QStringLiteral("checkPlainExport"))->setChecked(true);
    page->findChild<QCheckBox *>(QStringLiteral("checkSmartExport"))->setChecked(true);
    update->click();
    const QByteArray xml = kvltest::readFile(file);
    EXPECT_TRUE(xml.contains(">Export<")) << xml.constData();
    EXPECT_TRUE(xml.contains(">Exportera dokument<"));
    // The percent markers have to reach the file as they are, not filled in when the menu is
    // written.
    EXPECT_TRUE(xml.contains("/ftg %F /register %R /id %U"));
    EXPECT_FALSE(xml.contains(">Import<"));
    EXPECT_TRUE(dialogs.messages.back().text.startsWith(QStringLiteral("Integrationsmenyn har uppdaterats.")));

    // Unchecking takes ours out again; the file chosen once stays chosen.
    picked.clear();
    page->findChild<QCheckBox *>(QStringLiteral("checkPlainExport"))->setChecked(false);
    update->click();
    // The picker would now answer with an empty path, which gave the cancelled message earlier.
    // That the entry disappears shows that the page used the path it remembered.
    EXPECT_FALSE(kvltest::readFile(file).contains(">Export<"));
    EXPECT_TRUE(kvltest::readFile(file).contains(">Exportera dokument<"));
}

// The page's own picker, as the program installs it, driven as an operator
// does: in a folder, the name of a menu file that is not there yet, Return.
TEST_F(MenuPage, TheRealPickerTakesANewFileThatUpdateThenCreates)
{
    // AnyFile lets the dialog accept a name that does not exist yet. The non-native dialog is
    // needed below, where the test looks up a child widget of Qt's own file dialog.
    const auto picker = CreateMenuFilePicker(nullptr);
    EXPECT_EQ(picker->fileMode(), QFileDialog::AnyFile);
    EXPECT_EQ(picker->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_TRUE(picker->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(picker->nameFilters(), QStringList{QStringLiteral("XML-filer (*.xml)")});

    InstallSettingsDialog();
    const QString folder = kvltest::makeTempDir(QStringLiteral("meny"));
    const QString file = folder + QStringLiteral("/ny_meny.xml");
    QStringList refusals;
    bool typed = false;
    // The click further down does not return while the picker runs its modal loop. A timer still
    // fires inside that loop, so it can play the operator.
    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        // Null while no modal window is open; both casts then give null and the tick does nothing.
        QWidget *modal = QApplication::activeModalWidget();
        // A message box on top of the picker means that the name was refused. Its text is kept for
        // the failure report, and closing it lets the picker's loop go on.
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            refusals << box->text();
            box->reject();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal)) {
            // If the dialog is still open on a later tick, Return did not close it. Rejecting it
            // makes the test fail instead of hang.
            if (typed) {
                dialog->reject(); // it would not take the name
                return;
            }
            // Set before the key press, since Return may open a message box whose own loop runs
            // this lambda again.
            typed = true;
            dialog->setDirectory(folder);
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            // Leaves just the lambda when it fails; as typed is already true, the next tick closes
            // the dialog.
            ASSERT_TRUE(name);
            name->setText(QStringLiteral("ny_meny.xml"));
            QTest::keyClick(name, Qt::Key_Return);
        }
    });
    operatorHand.start(10);

    std::unique_ptr<TSettingsPage> page(MakeIntegrationMenuPage(nullptr));
    page->findChild<QCheckBox *>(QStringLiteral("checkPlainImport"))->setChecked(true);
    page->findChild<QPushButton *>(QStringLiteral("Button6"))->click(); // "Uppdatera meny"
    operatorHand.stop();
    EXPECT_TRUE(typed);
    EXPECT_TRUE(refusals.isEmpty()) << refusals.join('|').toStdString();
    EXPECT_TRUE(kvltest::readFile(file).contains(">Import<")) << dialogs.messages.back().text.toStdString();
    EXPECT_TRUE(dialogs.messages.back().text.startsWith(QStringLiteral("Integrationsmenyn har uppdaterats.")));
}

} // namespace
