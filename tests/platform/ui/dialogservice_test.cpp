/*
 * Checks how a message or folder request gets its answer. Calls go through dialogService(), which
 * the tests steer by headless mode, by calling from another thread or by installing a test double
 * for a scope; the last test drives the widget implementation directly. Headless mode, the log
 * sink and the installed service are global, so each test puts back what it changed.
 */
#include "platform/ui/dialogservice.h"
#include "platform/ui/headlessdialogservice.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "platform/ui/widgetdialogservice.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace ui;

namespace {
// Leaves the captions empty, so tests that care about button text set it themselves. A default may
// name a button that is not in the list.
MessageDialogRequest request(std::vector<MsgDlgBtn> buttons, std::optional<MsgDlgBtn> def = std::nullopt)
{
    MessageDialogRequest r;
    r.type = MsgDlgType::Warning;
    r.title = QStringLiteral("Varning");
    r.text = QStringLiteral("Texten");
    for (MsgDlgBtn b : buttons)
        r.buttons.push_back({b, QString()});
    r.defaultButton = def;
    return r;
}

// Collects log lines while it lives. The sink holds a pointer to this object, so the destructor
// has to clear it before the vectors go away.
struct SinkCapture {
    SinkCapture()
    {
        setDialogLogSink([this](MsgDlgType t, const QString &line) {
            types.push_back(t);
            lines.push_back(line);
        });
    }
    ~SinkCapture() { setDialogLogSink({}); }
    std::vector<MsgDlgType> types;
    QStringList lines;
};
} // namespace

TEST(DialogService, DefaultAnswers)
{
    using B = MsgDlgBtn;
    // An offered default wins. Otherwise the expected answer is the declining one where there is
    // one: No for Yes/No, Cancel for OK/Cancel.
    EXPECT_EQ(defaultAnswer(request({B::Yes, B::No}, B::Yes)), mrYes);
    EXPECT_EQ(defaultAnswer(request({B::Yes, B::No}, B::OK)), mrNo); // a default that is not offered does not count
    EXPECT_EQ(defaultAnswer(request({B::OK, B::Cancel})), mrCancel);
    EXPECT_EQ(defaultAnswer(request({B::OK})), mrOk);
    EXPECT_EQ(defaultAnswer(request({B::Retry, B::Ignore})), mrRetry);
    EXPECT_EQ(defaultAnswer(request({})), mrNone);
    // A single '&' marks the shortcut key and disappears, while a doubled one stands for a real
    // ampersand.
    EXPECT_EQ(plainCaption(QStringLiteral("N&ej till alla")), QStringLiteral("Nej till alla"));
    EXPECT_EQ(plainCaption(QStringLiteral("A && B")), QStringLiteral("A & B"));
}

TEST(DialogService, HeadlessModeLogsAndAnswersWithTheDefault)
{
    SinkCapture sink;
    setHeadless(true);
    MessageDialogRequest r = request({MsgDlgBtn::Yes, MsgDlgBtn::No}, MsgDlgBtn::Yes);
    r.buttons[0].caption = QStringLiteral("&Ja");
    r.buttons[1].caption = QStringLiteral("&Nej");
    EXPECT_EQ(dialogService().showMessage(r), mrYes);
    EXPECT_EQ(dialogService().browseForFolder(QStringLiteral("Välj mapp"), QStringLiteral("/tmp"), true), QString());
    // Reset before the first ASSERT, which could leave the test and keep later tests headless.
    setHeadless(false);
    ASSERT_EQ(sink.lines.size(), 2);
    EXPECT_EQ(sink.types[0], MsgDlgType::Warning);
    EXPECT_EQ(sink.lines[0], QStringLiteral("Dialogruta utan fönster (Varning): Texten [Ja, Nej] - svar: Ja"));
    EXPECT_TRUE(sink.lines[1].contains(QStringLiteral("Välj mapp")));
}

TEST(DialogService, OtherThreadsNeverGetAModalDialog)
{
    SinkCapture sink;
    ModalResult answer = mrNone;
    std::thread t([&] { answer = dialogService().showMessage(request({MsgDlgBtn::OK, MsgDlgBtn::Cancel})); });
    // After join() both the answer and the sink's lines can be read without a lock.
    t.join();
    EXPECT_EQ(answer, mrCancel);
    EXPECT_EQ(sink.lines.size(), 1);
}

TEST(DialogService, TestDoubleRecordsAndAnswers)
{
    // Declared outside the scope so that its records can be read after the service is uninstalled.
    TestDialogService fake;
    {
        ScopedDialogService scope(fake);
        fake.queueAnswer(mrNo);
        fake.queueFolder(QStringLiteral("/data"));
        EXPECT_EQ(dialogService().showMessage(request({MsgDlgBtn::Yes, MsgDlgBtn::No}, MsgDlgBtn::Yes)), mrNo);
        // The queue held one answer, so this second call falls back to the request's default, Yes.
        // The folder queue likewise runs out and gives an empty path.
        EXPECT_EQ(dialogService().showMessage(request({MsgDlgBtn::Yes, MsgDlgBtn::No}, MsgDlgBtn::Yes)), mrYes);
        EXPECT_EQ(dialogService().browseForFolder(QStringLiteral("t"), QString(), false), QStringLiteral("/data"));
        EXPECT_EQ(dialogService().browseForFolder(QStringLiteral("t"), QString(), false), QString());
    }
    EXPECT_EQ(installedDialogService(), nullptr);
    ASSERT_EQ(fake.messages.size(), 2u);
    EXPECT_EQ(fake.messages[0].text, QStringLiteral("Texten"));
    ASSERT_EQ(fake.folderRequests.size(), 2u);
    EXPECT_FALSE(fake.folderRequests[0].allowNewFolder);
}

TEST(DialogService, WidgetDialogReturnsTheClickedButton)
{
    // The dialog is answered by clicking its button once the modal loop runs.
    MessageDialogRequest r = request({MsgDlgBtn::Yes, MsgDlgBtn::No, MsgDlgBtn::All}, MsgDlgBtn::Yes);
    // Must be queued before showMessage, which blocks until the dialog is answered.
    QTimer::singleShot(0, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        for (QAbstractButton *b : box->buttons())
            if (buttonResult(b) == mrAll)
                b->click();
    });
    WidgetDialogService widgets;
    // All is not the default button, so this result can only come from the click.
    EXPECT_EQ(widgets.showMessage(r), mrAll);
}
