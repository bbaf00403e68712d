// The information dialogs: the copy text and the double click of the
// system-information dialog, the about box's captions and credits, and the
// developer's XML check.
#include "app/aboutdialog.h"
#include "app/enviromentinfodialog.h"
#include "app/formdebugfile.h"
#include "foundation/winutil.h"
#include "testenv.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

TEST(EnvironmentInfoDialog, ListsEntriesAndBuildsTheCopyText)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("env"));
    kvltest::writeFile(dir + QStringLiteral("/file.txt"), "x");
    // A folder, a file and a path that does not exist: the three kinds of value a double click has
    // to tell apart.
    SetEnvironmentInfo(QStringLiteral("TestFolder"), dir);
    SetEnvironmentInfo(QStringLiteral("TestFile"), dir + QStringLiteral("/file.txt"));
    SetEnvironmentInfo(QStringLiteral("TestNothing"), dir + QStringLiteral("/missing"));

    TEnviromentInfoDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Systeminformation"));
    const QStringList lines = GetEnvironmentInfo();
    // An assertion that stops the test, since the copy text and the clicks below build on the list
    // matching the entries one to one.
    ASSERT_EQ(dialog.EnvInfoList->topLevelItemCount(), lines.size());
    QString expected = QStringLiteral("Systeminformation\r\n------------------------------\r\n");
    for (const QString &l : lines)
        expected += l + QStringLiteral("\r\n");
    EXPECT_EQ(dialog.CopyText(), expected);
    dialog.CopyEnvInfoToClipboardExecute();
    EXPECT_EQ(QApplication::clipboard()->text(), expected);

    QStringList opened;
    // Collects the folders instead of opening them on the desktop.
    dialog.OpenFolder = [&](const QString &f) { opened << f; };
    for (int i = 0; i < dialog.EnvInfoList->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = dialog.EnvInfoList->topLevelItem(i);
        // The list can hold entries besides the three added here, and their values are not known
        // to the test.
        if (!item->text(0).startsWith(QStringLiteral("Test")))
            continue;
        // The double-click handler is given no item, so the current one must be set first.
        dialog.EnvInfoList->setCurrentItem(item);
        dialog.EnvInfoListDblClick();
    }
    // Sorted names: TestFile, TestFolder, TestNothing. A file opens its folder;
    // a value that names nothing is ignored.
    EXPECT_EQ(opened, (QStringList{dir, dir}));
}

TEST(AboutDialog, CaptionsVersionAndLicenceButton)
{
    // Set before the box is built, because the captions are read straight after construction.
    SetApplicationTitle(QStringLiteral("Kvarnlink"));
    TAboutDialog box;
    EXPECT_EQ(box.windowTitle(), QStringLiteral("Om Kvarnlink..."));
    EXPECT_EQ(box.AppL->text(), QStringLiteral("Kvarnlink "));
    EXPECT_TRUE(box.VerL->text().startsWith(QStringLiteral("Version ")));
    // The box has not been shown, so isVisible would be false for every button. isVisibleTo tells
    // whether the button would appear along with the box, which must depend on the licence file
    // existing.
    EXPECT_EQ(box.LicAgreementBtn->isVisibleTo(&box), QFileInfo::exists(TAboutDialog::LicenseFile()));
    EXPECT_EQ(box.CloseBtn->text(), QStringLiteral("&Stäng"));
    EXPECT_TRUE(box.CloseBtn->isDefault());

    QList<QPair<QString, int>> opened;
    box.OpenTarget = [&](const QString &t, int show) { opened.append({t, show}); };
    // One handler serves both labels and tells them apart by the label it is passed: the web
    // address is opened as it is, the mail address with "mailto:" in front.
    box.wwwLClick(box.wwwL);
    box.wwwLClick(box.EMailL);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].first, TAboutDialog::WebAddress());
    EXPECT_EQ(opened[1].first, QStringLiteral("mailto:") + TAboutDialog::EMailAddress());
    EXPECT_NE(opened[0].second, opened[1].second); // maximised against normal
}

TEST(AboutDialog, AltTeamShowsTheCredits)
{
    TAboutDialog box;
    int shown = 0;
    box.ShowCredits = [&](const QString &) { ++shown; };
    const auto type = [&](const QString &letters) {
        // Qt numbers its letter keys like the capital letters: 't' becomes 'T', 19 places after
        // 'A', and Key_A + 19 is Key_T.
        for (QChar c : letters)
            box.FormKeyDown(Qt::Key_A + (c.toUpper().unicode() - 'A'), Qt::AltModifier);
    };
    type(QStringLiteral("team"));
    EXPECT_EQ(shown, 1);
    // Releasing Alt between letters starts the collection anew.
    box.FormKeyUp(Qt::Key_Alt);
    // Without the release in between, these two halves would spell "team" and raise the count to
    // 2.
    type(QStringLiteral("te"));
    box.FormKeyUp(Qt::Key_Alt);
    type(QStringLiteral("am"));
    EXPECT_EQ(shown, 1);
    // Letters without Alt are not collected.
    box.FormKeyUp(Qt::Key_Alt);
    // False means the key was not taken, so it stays free for the controls. The list was emptied
    // just before, so a collected T would show in the next check.
    EXPECT_FALSE(box.FormKeyDown(Qt::Key_T, Qt::NoModifier));
    EXPECT_TRUE(box.TypedLetters().isEmpty());
    // Through the key events the box sees before its controls.
    box.show();
    for (int key : {Qt::Key_T, Qt::Key_E, Qt::Key_A, Qt::Key_M}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::AltModifier);
        // Sent to the button rather than to the box, so the count rises only if the box gets hold
        // of a key press meant for its child. The collection is empty at this point, so these four
        // letters make the whole word.
        QApplication::sendEvent(box.CloseBtn, &press);
    }
    EXPECT_EQ(shown, 2);
}

TEST(FormDebugFile, ShowsTheArticleKeyOfThe518thPriceNode)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("xml"));
    auto file = [&](int prices) {
        QByteArray xml = "<?xml version=\"1.0\"?><root><purchaseprices><!-- first -->";
        for (int i = 1; i <= prices; ++i) {
            // Keys are numbered from 1, so the expected answer is the node's own position. The
            // comments in between must not be counted: one leads and five more follow up to node
            // 500, so the 518th child of any kind would be A512.
            xml += "<pp articlekey=\"A" + QByteArray::number(i) + "\"/>";
            if (i % 100 == 0)
                xml += "<!-- comment -->";
        }
        xml += "</purchaseprices></root>";
        const QString path = dir + QStringLiteral("/p%1.xml").arg(prices);
        kvltest::writeFile(path, xml);
        return path;
    };
    TFormDebugFile form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("FormDebugFile"));
    QStringList shown;
    form.ShowResult = [&](const QString &t) { shown << t; };
    form.Edit1->setText(file(600));
    form.Button1Click();
    // One node short of 518, which must give the closing text instead of a key.
    form.Edit1->setText(file(517));
    form.Button1Click();
    // A file without the price list at all ends the same way as one that is too short.
    kvltest::writeFile(dir + QStringLiteral("/none.xml"), "<root><other/></root>");
    form.Edit1->setText(dir + QStringLiteral("/none.xml"));
    form.Button1Click();
    EXPECT_EQ(shown, (QStringList{"A518", "klar", "klar"}));
    form.Edit1->setText(dir + QStringLiteral("/missing.xml"));
    // A file that cannot be read raises, unlike one that merely lacks the node.
    EXPECT_ANY_THROW(form.Button1Click());
}

} // namespace
