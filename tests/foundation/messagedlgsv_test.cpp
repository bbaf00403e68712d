/*
 * Checks the Swedish message boxes, the folder chooser and the font a form opens in. Some tests
 * build a real box with CreateMessageDialogSv and inspect it without showing it. Others put a
 * TestDialogService in place through ScopedDialogService, so that MessageDlgSv and BrowseForFolder
 * get queued answers and leave their requests behind for checking. The fake is declared before the
 * scope, as it has to outlive it.
 */
#include "foundation/browseforfolder.h"
#include "foundation/formfontmaster.h"
#include "platform/ui/messagedlgsv.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "support/testenv.h"

#include <QPushButton>
#include <gtest/gtest.h>

using ui::MsgDlgBtn;
using ui::MsgDlgType;

namespace {
// Compares the whole caption, the & of the shortcut included, and gives null when no button has
// it, so callers check the result before use.
QPushButton *buttonWithText(QMessageBox &box, const QString &text)
{
    for (QAbstractButton *b : box.buttons())
        if (b->text() == text)
            return qobject_cast<QPushButton *>(b);
    return nullptr;
}
} // namespace

TEST(MessageDialogSv, WarningWithYesAndNo)
{
    auto box = CreateMessageDialogSv(QStringLiteral("Vill du?"), MsgDlgType::Warning, MsgDlgBtn::Yes | MsgDlgBtn::No,
                                     MsgDlgBtn::Yes);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Varning"));
    ASSERT_EQ(box->buttons().size(), 2);
    QPushButton *ja = buttonWithText(*box, QStringLiteral("&Ja"));
    QPushButton *nej = buttonWithText(*box, QStringLiteral("&Nej"));
    ASSERT_TRUE(ja && nej);
    EXPECT_EQ(box->defaultButton(), ja);
    // The box is never shown; a click made in code is enough for boxResult to have an answer.
    nej->click();
    EXPECT_EQ(ui::boxResult(*box), ui::mrNo);
}

TEST(MessageDialogSv, ErrorWithOkHasNoDefaultAndAllKeepsItsCaption)
{
    auto box = CreateMessageDialogSv(QStringLiteral("Fel!"), MsgDlgType::Error, MsgDlgBtn::OK, MsgDlgBtn::Yes);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Fel"));
    ASSERT_EQ(box->buttons().size(), 1);
    auto *ok = qobject_cast<QPushButton *>(box->buttons().first());
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    // Yes was asked for as default but is not among the buttons, so no button becomes the default.
    EXPECT_EQ(box->defaultButton(), nullptr);
    EXPECT_FALSE(ok->isDefault());

    auto all = CreateMessageDialogSv(QStringLiteral("x"), MsgDlgType::Confirmation,
                                     MsgDlgBtn::All | MsgDlgBtn::Cancel | MsgDlgBtn::Abort | MsgDlgBtn::Retry
                                         | MsgDlgBtn::Ignore | MsgDlgBtn::NoToAll | MsgDlgBtn::YesToAll,
                                     MsgDlgBtn::Yes);
    EXPECT_EQ(all->windowTitle(), QStringLiteral("bekräfta"));
    QStringList texts;
    for (QAbstractButton *b : all->buttons())
        texts << b->text();
    // QMessageBox arranges its buttons by role and platform style, so only the set of captions is
    // compared.
    texts.sort();
    // Cancel and Abort both read Avbryt and differ only in the &, while All keeps its English
    // caption.
    QStringList expected{QStringLiteral("&All"),         QStringLiteral("Avbryt"),    QStringLiteral("&Avbryt"),
                         QStringLiteral("&Försök igen"), QStringLiteral("&Ignorera"), QStringLiteral("N&ej till alla"),
                         QStringLiteral("Ja till &alla")};
    expected.sort();
    EXPECT_EQ(texts, expected);
}

TEST(MessageDialogSv, GoesThroughTheDialogServiceWithYesAsDefault)
{
    ui::TestDialogService fake;
    ui::ScopedDialogService scope(fake);
    // With nothing queued the fake answers with the default button, here Yes.
    EXPECT_EQ(MessageDlgSv(QStringLiteral("Fråga"), MsgDlgType::Confirmation, MsgDlgBtn::Yes | MsgDlgBtn::No, 17),
              ui::mrYes);
    fake.queueAnswer(ui::mrNo);
    EXPECT_EQ(MessageDlgSv(QStringLiteral("Fråga"), MsgDlgType::Confirmation, MsgDlgBtn::Yes | MsgDlgBtn::No),
              ui::mrNo);
    // The queue is empty again and the default Yes is not offered, so the request carries no
    // default and the fake answers Cancel.
    EXPECT_EQ(MessageDlgSv(QStringLiteral("Info"), MsgDlgType::Information, MsgDlgBtn::OK | MsgDlgBtn::Cancel),
              ui::mrCancel);
    // Stops the test before the requests are indexed if one is absent.
    ASSERT_EQ(fake.messages.size(), 3u);
    const ui::MessageDialogRequest &r = fake.messages[0];
    EXPECT_EQ(r.title, QStringLiteral("bekräfta"));
    EXPECT_EQ(r.helpContext, 17);
    ASSERT_EQ(r.buttons.size(), 2u);
    EXPECT_EQ(r.buttons[0].caption, QStringLiteral("&Ja"));
    EXPECT_EQ(r.buttons[1].caption, QStringLiteral("&Nej"));
    EXPECT_EQ(r.defaultButton, MsgDlgBtn::Yes);
    EXPECT_FALSE(fake.messages[2].defaultButton.has_value());
    EXPECT_EQ(fake.messages[2].title, QStringLiteral("Information"));
}

TEST(BrowseForFolder, MissingStartFolderOpensWithoutSelection)
{
    ui::TestDialogService fake;
    ui::ScopedDialogService scope(fake);
    const QString dir = kvltest::makeTempDir();
    fake.queueFolder(dir);
    // The one queued folder is used up here, so the next call finds none and counts as cancelled,
    // which gives an empty text.
    EXPECT_EQ(BrowseForFolder(QStringLiteral("Välj mapp"), dir + QStringLiteral("/missing")), dir);
    EXPECT_EQ(BrowseForFolder(QStringLiteral("Välj mapp"), dir), QString()); // cancelled
    ASSERT_EQ(fake.folderRequests.size(), 2u);
    // A start folder that does not exist is passed on as empty; one that exists is passed on as it
    // is.
    EXPECT_EQ(fake.folderRequests[0].initialFolder, QString());
    EXPECT_EQ(fake.folderRequests[1].initialFolder, dir);
    EXPECT_TRUE(fake.folderRequests[0].allowNewFolder);
}

TEST(FormFontMaster, FormOpensInTheDesktopFont)
{
    QWidget form;
    // The last check needs a size that the desktop font does not have, hence the unusual 23.
    QFont designed(QStringLiteral("Courier"), 23);
    form.setFont(designed);
    // Made after setFont, so that the designed font is there for it to remember.
    auto *master = new TFormFontMaster(&form); // owned by the form
    form.show();
    EXPECT_EQ(form.font(), master->DesktopIconFont());
    EXPECT_EQ(master->DesignedFont().pointSize(), 23);
    EXPECT_NE(form.font().pointSize(), 23);
}
