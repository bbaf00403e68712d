// The toolkit's own dialogs as the operator sees them: a message longer
// than the screen keeps its buttons on the screen, and the folder picker
// speaks Swedish.
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/swedishqt.h"

#include <QApplication>
#include <QAbstractProxyModel>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <gtest/gtest.h>

#include "testenv.h"

namespace {

// The request carries a single button, so looking up a box's first QPushButton later yields this
// OK button.
ui::MessageDialogRequest errorWith(const QString &text)
{
    ui::MessageDialogRequest r;
    r.type = ui::MsgDlgType::Error;
    r.title = QStringLiteral("Fel");
    r.text = text;
    r.buttons = {{ui::MsgDlgBtn::OK, QStringLiteral("OK")}};
    return r;
}

TEST(ToolkitDialogs, LongMessageScrollsAndItsButtonStaysOnScreen)
{
    // With 300 lines the label is far taller than a screen, so without scrolling the button row
    // would be pushed below the lower edge.
    QStringList lines;
    for (int i = 0; i < 300; ++i)
        lines
            << QStringLiteral("Kunde inte läsa avsnittet [sektion%1] i kvarnlink.ini: filen är inte en textfil").arg(i);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    {
        auto box = ui::createMessageBox(errorWith(lines.join(QLatin1Char('\n'))));
        box->show();
        // Sizes and positions are settled once the window is shown, so the geometry checks below
        // have to come after this wait.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        auto *scroll = box->findChild<QScrollArea *>(QStringLiteral("MessageScroll"));
        ASSERT_TRUE(scroll);
        // findChild searches the descendants and not the object itself, so the cast covers a label
        // set directly as the scroll area's widget.
        EXPECT_TRUE(scroll->widget()->findChild<QLabel *>() || qobject_cast<QLabel *>(scroll->widget()));
        // frameGeometry counts the window's title bar and borders too, which also have to fit.
        EXPECT_LE(box->frameGeometry().height(), screen.height());
        QPushButton *ok = box->findChild<QPushButton *>();
        ASSERT_TRUE(ok);
        // The screen rectangle is in global coordinates, so the button's corner is mapped to them
        // first; contains() then demands that the whole button lies inside.
        const QRect okOnScreen(ok->mapToGlobal(QPoint(0, 0)), ok->size());
        EXPECT_TRUE(screen.contains(okOnScreen)) << okOnScreen.y() << " of " << screen.height();
    }
    // A short message is shown as it is.
    auto box = ui::createMessageBox(errorWith(QStringLiteral("Namnet kan inte vara tomt!")));
    EXPECT_EQ(box->findChild<QScrollArea *>(QStringLiteral("MessageScroll")), nullptr);
}

TEST(ToolkitDialogs, FolderPickerSpeaksSwedish)
{
    // Installed before the picker is built, so that its texts are looked up in Swedish.
    ui::installSwedishToolkitTranslation(*qApp);
    QFileDialog picker(nullptr, QStringLiteral("Välj mapp"));
    // A native dialog has no Qt widgets, and the findChild calls below would find nothing.
    picker.setOption(QFileDialog::DontUseNativeDialog);
    // Folder mode gives the accept button the text for choosing instead of the one for opening,
    // which is why "&Välj" is expected below.
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly);
    auto *buttons = picker.findChild<QDialogButtonBox *>();
    ASSERT_TRUE(buttons);
    QStringList texts;
    for (QAbstractButton *b : buttons->buttons())
        texts << b->text();
    // The ampersand marks the shortcut letter and is part of what text() returns.
    EXPECT_TRUE(texts.contains(QStringLiteral("&Välj"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Avbryt"))) << texts.join('|').toStdString();
    QStringList labels;
    for (QLabel *l : picker.findChildren<QLabel *>())
        labels << l->text();
    EXPECT_TRUE(labels.contains(QStringLiteral("Leta i:"))) << labels.join('|').toStdString();
}

// The program's file dialogs list folders and dates as the program writes
// them (the instance's formats), whatever the process's own locale is.
TEST(ToolkitDialogs, FileDialogsShowTypesAndDatesInTheProgramsFormats)
{
    ui::installSwedishToolkitTranslation(*qApp);
    // A QLocale made without arguments copies the current default, which the last line of the test
    // puts back.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
    const QString folder = kvltest::makeTempDir(QStringLiteral("lista"));
    QDir().mkpath(folder + QStringLiteral("/mapp"));
    kvltest::writeFile(folder + QStringLiteral("/a.xml"), "<a/>");
    QFile file(folder + QStringLiteral("/a.xml"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // A fixed time makes the expected text exact; its one-digit hour shows the padding, 9:05
    // becoming "09:05".
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 12, 16), QTime(9, 5)), QFileDevice::FileModificationTime));
    file.close();

    const auto dialog = ui::createFileDialog(nullptr, QStringLiteral("Öppna"), folder, QString());
    dialog->setViewMode(QFileDialog::Detail);
    dialog->show();
    QAbstractProxyModel *list = dialog->proxyModel();
    ASSERT_TRUE(list);
    // The view reads through the proxy, so the texts are taken from there; the file system model
    // beneath is needed just to find the folder's index, which must then be mapped to the proxy.
    auto *files = qobject_cast<QFileSystemModel *>(list->sourceModel());
    ASSERT_TRUE(files);
    const QModelIndex root = list->mapFromSource(files->index(folder));
    // QFileSystemModel fills itself in the background, so this runs the event loop until both
    // entries have arrived.
    QTRY_COMPARE(list->rowCount(root), 2);
    // Keyed by the shown name, so the order of the rows does not matter; the list holds column 2
    // (type) and then column 3 (modification date).
    QMap<QString, QStringList> rows;
    for (int r = 0; r < 2; ++r)
        rows[list->index(r, 0, root).data().toString()] = {list->index(r, 2, root).data().toString(),
                                                           list->index(r, 3, root).data().toString()};
    EXPECT_EQ(rows.value(QStringLiteral("mapp")).value(0), QStringLiteral("Mapp"));
    EXPECT_EQ(rows.value(QStringLiteral("a.xml")).value(1), QStringLiteral("2026-12-16 09:05"));
    EXPECT_EQ(list->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Typ"));
    QLocale::setDefault(before);
}

} // namespace
