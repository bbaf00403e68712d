// The update check with a fake updater in the program folder: its exit code
// decides the banner; a missing updater shows nothing; an updater that does
// not answer in time counts as no update; "Hämta uppdatering" runs the
// updater's installation and closes the window.
#include "app/checkupdatethread.h"
#include "app/dmpipes.h"
#include "app/maindm.h"
#include "app/mainform.h"
#include "app/progressform.h"
#include "platform/ui/scopeddialogservice.h"
#include "platform/ui/testdialogservice.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class UpdateCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_cwd = QDir::currentPath();
        m_dir = kvltest::makeTempDir(QStringLiteral("program"));
        QDir::setCurrent(m_dir);
        form = std::make_unique<TMainForm>();
        // Only what a test puts in: no settings files, no ERP.
        form->Services = TMainFormServices{};
        form->FormCreate();
    }
    void TearDown() override
    {
        form.reset();
        QDir::setCurrent(m_cwd);
    }
    // The fake updater: records its arguments, then ends with the code.
    void installUpdater(const QByteArray &body)
    {
        const QString file = m_dir + QStringLiteral("/VendrixUpdater");
        kvltest::writeFile(file, "#!/bin/sh\necho \"$@\" >> args.txt\n" + body);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void installUpdater(int exitcode) { installUpdater("exit " + QByteArray::number(exitcode) + "\n"); }
    // Runs one check to its answer.
    void check()
    {
        QPointer<TCheckUpdateThread> thread = form->SearchForUpdatesExecute();
        ASSERT_TRUE(thread);
        ASSERT_TRUE(thread->wait(20000));
        QCoreApplication::processEvents();
    }
    QString args() const { return QString::fromUtf8(kvltest::readFile(m_dir + QStringLiteral("/args.txt"))); }

    TMainDM mainDM;
    TDMPipes pipes;
    ui::TestDialogService dialogs;
    ui::ScopedDialogService scoped{dialogs};
    std::unique_ptr<TMainForm> form;
    QString m_cwd;
    QString m_dir;
};

TEST_F(UpdateCheckTest, NoUpdaterNoThreadNoBanner)
{
    EXPECT_EQ(form->SearchForUpdatesExecute(), nullptr);
    EXPECT_TRUE(form->Panel1->isHidden());
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(UpdateCheckTest, ExitCodeDecidesTheBanner)
{
    installUpdater(0);
    check();
    EXPECT_EQ(args(), QStringLiteral("checkversion\n"));
    EXPECT_FALSE(form->Panel1->isHidden());
    EXPECT_EQ(form->Label1->text(), QStringLiteral("Den senaste versionen är installerad"));
    EXPECT_TRUE(form->Button1->isHidden());
    EXPECT_TRUE(form->Timer2->isActive());
    EXPECT_EQ(form->Timer2->interval(), 25000);

    // A second check that finds an update shows its text and the button.
    installUpdater(1);
    check();
    EXPECT_EQ(form->Label1->text(), QStringLiteral("En uppdatering av applikationen  finns att hämta. "));
    EXPECT_FALSE(form->Button1->isHidden());
    EXPECT_EQ(form->Button1->text(), QStringLiteral("Hämta uppdatering"));
    EXPECT_FALSE(form->Panel1->isHidden());
    // The timer's tick hides the banner.
    form->Timer2Timer();
    EXPECT_TRUE(form->Panel1->isHidden());

    // Any code other than 1 is no update.
    installUpdater(7);
    check();
    EXPECT_EQ(form->Label1->text(), QStringLiteral("Den senaste versionen är installerad"));
}

TEST_F(UpdateCheckTest, UpdaterThatDoesNotAnswerInTimeCountsAsNoUpdate)
{
    // It never answers on its own; it is ended once the check has given up.
    installUpdater("sleep 600\nexit 1\n");
    form->CheckWait = 150;
    const kvltest::ProcessMark mark;
    QPointer<TCheckUpdateThread> thread = form->SearchForUpdatesExecute();
    ASSERT_TRUE(thread);
    const bool ended = thread->wait(120000);
    mark.killAll();
    ASSERT_TRUE(ended);
    EXPECT_EQ(thread->FExitcode(), TCheckUpdateThread::StillActive);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->Label1->text(), QStringLiteral("Den senaste versionen är installerad"));
}

TEST_F(UpdateCheckTest, FetchingTheUpdateRunsTheUpdaterAndCloses)
{
    installUpdater(0);
    form->UpdateWait = 5000;
    form->UpdateGrace = 0;
    form->show();
    form->Action1->trigger();
    EXPECT_EQ(args(), QStringLiteral("update\n"));
    EXPECT_EQ(ProgressForm->Model().dump(), QStringLiteral("Startar uppdatering... [1]\nAvslutar ... [1]\n"));
    EXPECT_FALSE(form->isVisible());
}

TEST_F(UpdateCheckTest, UpdaterThatCannotStartIsShownAndTheProgramGoesOn)
{
    form->show();
    form->Action1->trigger();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Failed to launch event"));
    EXPECT_TRUE(form->isVisible());
}

} // namespace
