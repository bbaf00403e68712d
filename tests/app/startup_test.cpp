// Starts the program as a process, the way cron or the ERP menu does.
#include "app/startup.h"
#include "platform/win/ansicodepage.h"
#include "foundation/secretstore.h"
#include "platform/win/inifile.h"
#include "testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a finished run leaves behind. The data home stays on disk after the process ends, so the
// logs are read afterwards and by instance name. exitCode starts at -1, which none of the checks
// here expects.
struct ProgramRun {
    int exitCode = -1;
    QString dataHome;
    // The instance name is a folder below the data home. A run without /appinstance logs under
    // "default". An instance that logged nothing reads as empty, which
    // InstanceSwitchSelectsItsOwnLog relies on.
    QByteArray log(const QString &instance = QStringLiteral("default")) const
    {
        return kvltest::readFile(dataHome + QStringLiteral("/Ostervall/Kvarnlink/") + instance
                                 + QStringLiteral("/logs/log.txt"));
    }
};

// Makes a new data home and a new working folder per call, so two runs share no settings, lock or
// log. The rest of the environment is the caller's, unlike in CleanRun. Use Instance when several
// runs must meet in one data home.
ProgramRun runProgram(const QStringList &args)
{
    ProgramRun run;
    run.dataHome = kvltest::makeTempDir(QStringLiteral("data"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), run.dataHome);
    // Lets Qt start without a display, so the tests also run where there is no screen.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    // The folder is new and empty: a /setup run finds no setup.ini there, and a relative script
    // such as demo/demo.pas cannot be found through it.
    p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
    p.start(kvltest::binDir() + QStringLiteral("/kvarnlink"), args);
    // EXPECT and not ASSERT, since an ASSERT macro can only stand in a function that returns void.
    // A process still running is killed when p goes out of scope.
    EXPECT_TRUE(p.waitForFinished(60000)) << "program did not end";
    // After a crash exitCode() has no meaning, so a crash is reported as -1 and cannot pass for
    // the 0 or 1 that the tests compare with.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return run;
}

TEST(ProgramStart, UnattendedRunCreatesFoldersLogsEndAndExitsZero)
{
    const ProgramRun run = runProgram({QStringLiteral("/runscript"), QStringLiteral("demo/demo.pas")});
    EXPECT_EQ(run.exitCode, 0);
    const QByteArray log = run.log();
    EXPECT_TRUE(log.contains("[INFO ] End")) << log.constData();
    EXPECT_FALSE(log.contains("Failed"));
    // The instance got its own logger configuration, pointed at its logs folder.
    const QByteArray props =
        kvltest::readFile(run.dataHome + QStringLiteral("/Ostervall/Kvarnlink/default/log4d.props"));
    // The path holds the random data home of this run, so the configuration must have been written
    // for this instance and not copied with a fixed path.
    EXPECT_TRUE(props.contains("log4d.appender.Fil1.fileName=" + run.dataHome.toUtf8()
                               + "/Ostervall/Kvarnlink/default/logs/log.txt"));
}

TEST(ProgramStart, InstanceSwitchSelectsItsOwnLog)
{
    const ProgramRun run = runProgram({QStringLiteral("/appinstance"), QStringLiteral("north"),
                                       QStringLiteral("/runscript"), QStringLiteral("demo/demo.pas")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.log(QStringLiteral("north")).contains("End"));
    // An empty default log shows that the switch took effect before the logger was opened. A later
    // switch would leave the first lines in the wrong instance.
    EXPECT_TRUE(run.log().isEmpty());
}

TEST(ProgramStart, SetupModeLogsNothingAtTheEnd)
{
    // Both prefixes and three spellings, since the switch is matched without regard to case.
    for (const QString &sw : {QStringLiteral("/setup"), QStringLiteral("-SETUP"), QStringLiteral("/SeTuP")}) {
        const ProgramRun run = runProgram({sw});
        // Without a setup.ini nothing was set up.
        EXPECT_EQ(run.exitCode, 1) << sw.toStdString();
        const QByteArray log = run.log();
        EXPECT_TRUE(log.contains("Setup initialized")) << sw.toStdString();
        EXPECT_FALSE(log.contains("End")) << sw.toStdString();
    }
}

TEST(ProgramStart, MissingCommandLineScriptEndsWithOne)
{
    const ProgramRun run = runProgram({QStringLiteral("/runscript"), QStringLiteral("missing.pas")});
    EXPECT_EQ(run.exitCode, 1);
    // The message has only ASCII letters, so the same bytes match whatever code page the log is
    // in. Messages with å, ä or ö go through win::toAnsi before they are compared with the log.
    EXPECT_TRUE(run.log().contains("Scriptet finns inte: ")) << run.log().constData();
    // A script that is missing still passes through the ordinary end of the run; the exit code
    // alone tells the failure.
    EXPECT_TRUE(run.log().contains("End"));
}

TEST(ProgramStart, SetupSwitchNeedsSlashOrHyphen)
{
    // The function is called directly here. The whole argument has to match after its prefix:
    // "/setupx" and "/setup=1" are other arguments, and a bare "setup" is no switch. Position in
    // the list does not matter.
    EXPECT_TRUE(HasSetupSwitch({QStringLiteral("/setup")}));
    EXPECT_TRUE(HasSetupSwitch({QStringLiteral("x"), QStringLiteral("-Setup")}));
    EXPECT_FALSE(HasSetupSwitch({QStringLiteral("setup")}));
    EXPECT_FALSE(HasSetupSwitch({QStringLiteral("/setupx")}));
    EXPECT_FALSE(HasSetupSwitch({QStringLiteral("/setup=1")}));
    // The bare word starts the program normally.
    const ProgramRun run =
        runProgram({QStringLiteral("setup"), QStringLiteral("/runscript"), QStringLiteral("demo/demo.pas")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.log().contains("End"));
}

// Runs of one instance in one data home, started from chosen folders.
class Instance {
public:
    Instance() : dataHome(kvltest::makeTempDir(QStringLiteral("data"))) {}

    // Holds for runs without /appinstance, /profile or /workfolder, as those move the instance to
    // another folder.
    QString base() const { return dataHome + QStringLiteral("/Ostervall/Kvarnlink/default"); }
    QString ini() const { return base() + QStringLiteral("/kvarnlink.ini"); }
    QByteArray log() const { return kvltest::readFile(base() + QStringLiteral("/logs/log.txt")); }

    // Returns without waiting, and the caller owns the process, so two runs can overlap. Follow it
    // with finish(), which waits and gives the exit code.
    void start(QProcess &p, const QStringList &args, const QString &cwd) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(cwd);
        // With stderr merged into stdout, one readAll() in a failure message shows what the
        // program wrote on both.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(kvltest::binDir() + QStringLiteral("/kvarnlink"), args);
    }
    static int finish(QProcess &p)
    {
        // The bound has to stay above the longest lock wait a test sets.
        // ASecondRunOfAnInstanceWaitsThenGivesUp gives its second run 60 seconds, so 120 leaves
        // room for the run itself.
        EXPECT_TRUE(p.waitForFinished(120000)) << "program did not end";
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    // Without cwd the run gets an empty folder. Pass a folder from setupFolder() when /setup is to
    // find a setup.ini. The output goes away with the process, so callers look at the exit code,
    // the log and the files.
    int run(const QStringList &args, const QString &cwd = QString()) const
    {
        QProcess p;
        start(p, args, cwd.isEmpty() ? kvltest::makeTempDir(QStringLiteral("cwd")) : cwd);
        return finish(p);
    }

    // Public because a test also looks beside the default instance for folders that must not have
    // been made.
    QString dataHome;
};

// A folder the set-up takes for an ERP company: it holds the company's Ftg.ini.
QString fakeCompany(const QString &name)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("ftg-") + name);
    kvltest::writeFile(dir + QStringLiteral("/Ftg.ini"), "[DataSource]\r\n");
    return dir;
}

// A folder holding a setup.ini for the set-up run.
QString setupFolder(const QString &company, const QString &user)
{
    const QString dir = kvltest::makeTempDir(QStringLiteral("setup"));
    // The user name fills two places, so user anna gets the password pw-anna. The two-argument
    // arg() replaces the markers in one pass, and a "%2" inside the company path would therefore
    // stay as it is.
    kvltest::writeFile(
        dir + QStringLiteral("/setup.ini"),
        QStringLiteral("[General]\r\nVismaPath=%1\r\nIntegrationUsername=%2\r\nIntegrationPassword=pw-%2\r\n")
            .arg(company, user)
            .toUtf8());
    return dir;
}

// Holds the one-run lock of an instance folder, as a run does.
// Whether process `pid` has `path` open.
bool hasOpen(qint64 pid, const QString &path)
{
    // On Linux this folder has one link per open descriptor of the process. Once the process has
    // ended there is nothing to list, and the answer is false.
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // The kernel shows resolved paths in these links. If the temporary folder is reached through a
    // symbolic link, the path as given would not match, so it is resolved first.
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo &fd : QDir(fds).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == target)
            return true;
    return false;
}

// Plays the part of another run from inside the test process. The lock sits on the instance folder
// itself, belongs to the open descriptor, and lasts until that descriptor is closed by release()
// or the destructor.
class HeldLock {
public:
    explicit HeldLock(const QString &folder)
    {
        // The folder may not exist yet when no run has been made, and only something that exists
        // can be opened and locked.
        QDir().mkpath(folder);
        // O_CLOEXEC matters here. A program started while the lock is held would otherwise inherit
        // the descriptor: the lock would then outlive release(), and hasOpen() would find the
        // folder open in the child before the child had opened it itself.
        m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        // LOCK_NB makes a lock already held by someone else fail the check at once instead of
        // hanging the test.
        EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0);
    }
    ~HeldLock() { release(); }
    // Closing the descriptor drops the lock. The reset to -1 lets a test call this early and the
    // destructor call it again without closing a descriptor number that something else may have
    // got since.
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// The sections a settings file holds after a set-up. Names are compared without regard to case and
// their number must match exactly, so a section added to or taken from the program's settings file
// needs the same change here.
const char *const kSections[] = {
    "general",
    "exportarticles",
    "exportbest",
    "exportcontacts",
    "exportcustomers",
    "exportsuppliers",
    "exportoffers",
    "exportorders",
    "exportinvoices",
    "exportpricelists",
    "exportsupplierinvoices",
    "exportaccountplan",
    "importagreements",
    "importarticles",
    "importbest",
    "importcustomers",
    "importsuppliers",
    "importoffers",
    "importorders",
    "importinvoices",
    "importsupplierinvoices",
    "importcustomerpayments",
    "importprojects",
    "importcontacts",
    "importpurchaseprices",
    "importmanualdeliveryin",
    "importmanualdeliveryout",
    "importdeliverynote",
    "importsalesprices",
    "visma_tid_settings",
};

// Two set-ups with different companies and users write the same instance at the same time. Either
// may win, but the file must come whole from one of them, and neither run may fail because of the
// other.
TEST(ProgramStart, ConcurrentSetupRunsLeaveOneWholeSettingsFile)
{
    const Instance instance;
    const QString companyA = fakeCompany(QStringLiteral("A")), companyB = fakeCompany(QStringLiteral("B"));
    const QString a = setupFolder(companyA, QStringLiteral("anna"));
    const QString b = setupFolder(companyB, QStringLiteral("bertil"));
    // The two runs meet at a different point each time, so one round proves little. The first
    // round starts without a settings file; the later ones replace the file the round before left.
    for (int round = 0; round < 20; ++round) {
        QProcess pa, pb;
        instance.start(pa, {QStringLiteral("/setup")}, a);
        instance.start(pb, {QStringLiteral("/setup")}, b);
        ASSERT_EQ(Instance::finish(pa), 0) << round << pa.readAll().constData();
        ASSERT_EQ(Instance::finish(pb), 0) << round << pb.readAll().constData();

        const TIniFile ini(instance.ini());
        const QStringList sections = ini.ReadSections();
        for (const char *section : kSections)
            ASSERT_TRUE(sections.contains(QLatin1String(section), Qt::CaseInsensitive)) << round << " " << section;
        // Together with the loop above, the equal count rules out a section written twice or one
        // that is not in the list.
        ASSERT_EQ(sections.size(), int(std::size(kSections))) << round;
        // One version of the whole file: the company and the user of one run.
        const QString company = ini.ReadString("general", "SPCSPathSRC", "");
        // Company and user are read as a pair. Anna's company with Bertil's user would mean that
        // the two runs had mixed their values in one file.
        const QString user = ini.ReadString("general", "CompanyUsername", "");
        ASSERT_TRUE((company == companyA && user == "anna") || (company == companyB && user == "bertil"))
            << round << " " << company.toStdString() << " " << user.toStdString();
        // setup.ini gives the password as plain text, such as pw-anna. What is stored must carry
        // the mark of the protected form.
        ASSERT_TRUE(ini.ReadString("general", "CompanyPassword", "").startsWith("enc1:")) << round;
    }
    // Nothing but the file and the locks is left in the folder.
    const QStringList files = QDir(instance.base()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    // Hidden files are listed too, so a temporary file left by a save would show up. The logs
    // folder does not count, as only files are listed. entryList() sorts by name, which the
    // expected list follows.
    EXPECT_EQ(files, QStringList({"installningar.lock", "kvarnlink.ini", "kvarnlink.ini.lock", "log4d.props"}));
}

// One instance goes through four states of its settings file in turn: read-only, damaged, a link
// to a missing file and a link to a real one. Each step removes what the step before left, so
// their order matters.
TEST(ProgramStart, SettingsFilesThatMayNotBeReplacedEndTheRunWithOne)
{
    const Instance instance;
    const QString companyNy = fakeCompany(QStringLiteral("ny"));
    const QString setup = setupFolder(companyNy, QStringLiteral("ny"));
    // A plain set-up first, which shows that this setup.ini works and creates the folder and file
    // that the steps below change.
    ASSERT_EQ(instance.run({QStringLiteral("/setup")}, setup), 0);

    // Read-only.
    const QByteArray before = kvltest::readFile(instance.ini());
    ::chmod(QFile::encodeName(instance.ini()).constData(), 0444);
    // The mode of a file does not stop it from being replaced by a rename, since that needs write
    // access to the folder alone. The run therefore has to respect the read-only mark by itself.
    EXPECT_EQ(instance.run({QStringLiteral("/setup")}, setup), 1);
    EXPECT_EQ(kvltest::readFile(instance.ini()), before);
    EXPECT_TRUE(instance.log().contains("skrivskyddad")) << instance.log().constData();
    // Removing the file works despite its mode, as this too depends on the folder.
    QFile::remove(instance.ini());

    // Damaged: binary bytes are neither read nor replaced by defaults.
    const QByteArray garbage("\0\x01\x02PK\x03\x04[general]\r\nSPCSPathSRC=x\r\n", 30);
    // The bytes begin with a zero, so the array was built with a length; otherwise it would end
    // before its first byte. A [general] section stands among them, and finding one must not make
    // the file pass as settings.
    kvltest::writeFile(instance.ini(), garbage);
    EXPECT_EQ(instance.run({QStringLiteral("/setup")}, setup), 1);
    EXPECT_EQ(kvltest::readFile(instance.ini()), garbage);
    QFile::remove(instance.ini());

    // A link to a missing file stays so.
    const QString target = kvltest::makeTempDir(QStringLiteral("target")) + QStringLiteral("/kvarnlink.ini");
    // The link is made while its target does not exist. The instance folder is there since the
    // first run.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(instance.ini()).constData()), 0);
    EXPECT_EQ(instance.run({QStringLiteral("/setup")}, setup), 1);
    // An existence check follows links and would call this one missing. isSymLink() looks at the
    // link itself and shows that no ordinary file took its place.
    EXPECT_TRUE(QFileInfo(instance.ini()).isSymLink());
    // The run must not create the target either: a link that leads nowhere ends the run instead of
    // giving a new file elsewhere.
    EXPECT_FALSE(QFileInfo::exists(target));

    // A link to a file is saved through to its target.
    kvltest::writeFile(target, "[general]\r\nSPCSPathSRC=/ftg/gammal\r\n");
    EXPECT_EQ(instance.run({QStringLiteral("/setup")}, setup), 0);
    EXPECT_TRUE(QFileInfo(instance.ini()).isSymLink());
    // The target is read by its own path. The new company there, together with the link still in
    // place, shows that the save followed the link. Had the link been replaced, the target would
    // still say /ftg/gammal.
    EXPECT_EQ(TIniFile(target).ReadString("general", "SPCSPathSRC", ""), companyNy);
}

// A relative /workfolder counts from the folder the program is started in, not from the folder of
// the program. Two runs from the same place must therefore meet in one instance.
TEST(ProgramStart, RelativeWorkFolderKeepsTheInstanceInOneFolder)
{
    const Instance instance;
    const QString companyRel = fakeCompany(QStringLiteral("rel"));
    const QString cwd = setupFolder(companyRel, QStringLiteral("rel"));
    // A random name, written in hexadecimal, because the test later checks that no such folder
    // exists beside the program. A fixed name could have been left there by an earlier run.
    const QString rel = QStringLiteral("wf-%1").arg(QRandomGenerator::global()->generate(), 0, 16);
    ASSERT_EQ(instance.run({QStringLiteral("/setup"), QStringLiteral("/workfolder"), rel}, cwd), 0);
    const QString folder = cwd + QLatin1Char('/') + rel;
    EXPECT_EQ(TIniFile(folder + QStringLiteral("/kvarnlink.ini")).ReadString("general", "SPCSPathSRC", ""), companyRel);

    // With setup.ini gone, the company read at the end can only stem from the settings the first
    // run saved.
    QFile::remove(cwd + QStringLiteral("/setup.ini"));
    EXPECT_EQ(
        instance.run(
            {QStringLiteral("/workfolder"), rel, QStringLiteral("/runscript"), QStringLiteral("demo/demo.pas")}, cwd),
        0);
    // The log lies below the work folder as well, so settings and logs follow the same path.
    EXPECT_TRUE(kvltest::readFile(folder + QStringLiteral("/logs/log.txt")).contains("End"));
    // Nothing of the instance went under the program folder.
    EXPECT_FALSE(QFileInfo::exists(kvltest::binDir() + QLatin1Char('/') + rel));
    EXPECT_EQ(TIniFile(folder + QStringLiteral("/kvarnlink.ini")).ReadString("general", "SPCSPathSRC", ""), companyRel);
}

// The first half holds the lock longer than the run will wait, the second half frees it while the
// run is waiting. Both use the same log, so the first half must not leave an "End" that the second
// would find.
TEST(ProgramStart, ASecondRunOfAnInstanceWaitsThenGivesUp)
{
    const Instance instance;
    // A wait of one second keeps the refusal short. The run has to read this value before it holds
    // the lock, because it decides how long to try for it.
    kvltest::writeFile(instance.ini(), "[general]\r\nRUN_LOCK_WAIT_SECONDS=1\r\n");
    const QStringList demo = {QStringLiteral("/runscript"), QStringLiteral("demo/demo.pas")};
    {
        // The inner block bounds the lock: it is dropped at the closing brace, before the second
        // half takes it anew.
        HeldLock first(instance.base());
        EXPECT_EQ(instance.run(demo), 1);
        // The log is in the ANSI code page, so the text with its ö, å and ä is converted before
        // the search.
        EXPECT_TRUE(instance.log().contains(win::toAnsi(QStringLiteral("en annan körning av denna instans pågår"))))
            << instance.log().constData();
        EXPECT_FALSE(instance.log().contains("End"));
    }
    // The second run goes on once the first has ended.
    kvltest::writeFile(instance.ini(), "[general]\r\nRUN_LOCK_WAIT_SECONDS=60\r\n");
    // Taken before the process starts, so the second run cannot slip past. The release has to come
    // within the 60 seconds the file now allows.
    HeldLock first(instance.base());
    QProcess second;
    instance.start(second, demo, kvltest::makeTempDir(QStringLiteral("cwd")));
    // Released only once the second run has the instance folder open, the
    // lock it waits on: it cannot have got past it yet.
    ASSERT_TRUE(second.waitForStarted(120000));
    // The bound ends the loop also when the second run has died, as it then has no open folder to
    // find.
    const QDeadlineTimer bound(120000);
    while (!hasOpen(second.processId(), instance.base()) && !bound.hasExpired())
        QThread::msleep(10);
    // Looks once more after the loop to tell success from time running out. It does not stop the
    // test, so the lock is still released and the process waited for.
    EXPECT_TRUE(hasOpen(second.processId(), instance.base())) << "the second run never got to the lock";
    first.release();
    EXPECT_EQ(Instance::finish(second), 0) << second.readAll().constData();
    // The first half showed the log without this word, so it comes from the run that waited.
    EXPECT_TRUE(instance.log().contains("End"));
}

// A misspelt switch and no switch at all. Under the offscreen platform there is no window to show,
// so a run without work has to end with an error and not sit there waiting.
TEST(ProgramStart, HeadlessStartWithNothingToRunEndsWithOne)
{
    const Instance instance;
    EXPECT_EQ(instance.run({QStringLiteral("/imprt")}), 1);
    EXPECT_EQ(instance.run({}), 1);
    EXPECT_TRUE(instance.log().contains("Nothing to run without a display")) << instance.log().constData();
}

// The name becomes a folder name, so it must be a single path component. The rule is checked first
// on the function itself and then through the switches of the program.
TEST(ProgramStart, InstanceNamesFollowOneRule)
{
    struct Case {
        QString name;
        bool valid;
    };
    // The limit is 100 characters: 100 pass and 101 do not. Letters outside ASCII and spaces are
    // allowed. Refused are control characters, among them 0x7f and 0x85, the empty name, ".." and
    // a slash, as the last two would lead out of the folder.
    const Case cases[] = {
        {QStringLiteral("north"), true},         {QStringLiteral("Företag Nord"), true},
        {QStringLiteral("日本"), true},          {QString(100, QLatin1Char('x')), true},
        {QString(101, QLatin1Char('x')), false}, {QString(300, QLatin1Char('x')), false},
        {QStringLiteral("a\x7f"), false},        {QStringLiteral("a\tb"), false},
        {QString(QChar(0x85)), false},           {QString(), false},
        {QStringLiteral(".."), false},           {QStringLiteral("a/b"), false},
    };
    for (const Case &c : cases) {
        QString message;
        EXPECT_EQ(CheckInstanceName(c.name, message), c.valid) << c.name.toStdString();
        // A message is set exactly when the name is refused, so a caller can show it without
        // asking again.
        EXPECT_EQ(message.isEmpty(), c.valid);
    }
    // At the start of a run, for every switch that names an instance.
    const Instance instance;
    EXPECT_EQ(instance.run({QStringLiteral("/appinstance"), QString(300, QLatin1Char('x')), QStringLiteral("/setup")}),
              1);
    EXPECT_EQ(instance.run({QStringLiteral("/profile"), QStringLiteral("a\x7f"), QStringLiteral("/setup")}), 1);
    // This is what shows that the name was refused before anything was made for it. Exit code 1
    // alone would not tell, as a set-up without setup.ini ends the same way.
    EXPECT_FALSE(QFileInfo::exists(instance.dataHome + QStringLiteral("/Ostervall/Kvarnlink/a\x7f")));
}

// A settings file is moved to a place that lacks its key. The run makes a key of its own, which
// cannot open the old password, and has to say so without losing the stored text.
TEST(ProgramStart, ANewKeyMetByStoredPasswordsIsReported)
{
    const Instance instance;
    // Keeps its key in a folder the instance knows nothing of, so what it protects cannot be read
    // there.
    TSecretStore elsewhere(kvltest::makeTempDir(QStringLiteral("key")) + QStringLiteral("/secret.key"));
    const QString stored = elsewhere.Protect(QStringLiteral("hemligt"));
    kvltest::writeFile(instance.ini(), ("[general]\r\nCompanyPassword=" + stored + "\r\n").toLatin1());
    const QString cwd = kvltest::makeTempDir(QStringLiteral("setup"));
    // This setup.ini gives no password. With one, the stored value would be replaced and the test
    // would show nothing.
    kvltest::writeFile(cwd + QStringLiteral("/setup.ini"),
                       ("[General]\r\nVismaPath=" + fakeCompany(QStringLiteral("k")) + "\r\n").toUtf8());
    // The set-up still succeeds: a password that cannot be read is reported in the log, not
    // treated as a failure.
    EXPECT_EQ(instance.run({QStringLiteral("/setup")}, cwd), 0);
    EXPECT_TRUE(instance.log().contains("a new key was made; stored passwords cannot be read"))
        << instance.log().constData();
    // The stored form is kept for the key that can open it.
    EXPECT_TRUE(kvltest::readFile(instance.ini()).contains(stored.toLatin1()));
}

TEST(ProgramStart, WorkFolderArgumentsAreMadeAbsolute)
{
    // Three cases in one list. "a/../b" is joined to /home/u and cleaned to /home/u/b, "/abs" is
    // absolute already and stays, and the last switch has no value and is left alone. The switch
    // is recognised in mixed case and keeps its spelling.
    const QStringList args = {QStringLiteral("kvarnlink"), QStringLiteral("/WorkFolder"),
                              QStringLiteral("a/../b"),    QStringLiteral("/workfolder"),
                              QStringLiteral("/abs"),      QStringLiteral("/workfolder")};
    EXPECT_EQ(WithAbsoluteWorkFolder(args, QStringLiteral("/home/u")),
              QStringList({"kvarnlink", "/WorkFolder", "/home/u/b", "/workfolder", "/abs", "/workfolder"}));
}

} // namespace

// Runs of one instance with an environment made for the run, as cron makes
// one: nothing but what is given here.
class CleanRun {
public:
    CleanRun() : dataHome(kvltest::makeTempDir(QStringLiteral("data"))) {}

    // Holds for runs that do not name another instance or work folder.
    QString base() const { return dataHome + QStringLiteral("/Ostervall/Kvarnlink/default"); }
    QString ini() const { return base() + QStringLiteral("/kvarnlink.ini"); }
    QByteArray log() const { return kvltest::readFile(base() + QStringLiteral("/logs/log.txt")); }
    // A script file outside the script folder.
    QString script(const QString &text) const
    {
        // A new folder per call, so several scripts can share the name run.pas. The path returned
        // is absolute and the text is stored as UTF-8.
        const QString file = kvltest::makeTempDir(QStringLiteral("scripts")) + QStringLiteral("/run.pas");
        kvltest::writeFile(file, text.toUtf8());
        return file;
    }

    // stdout and stderr are kept apart, as these tests check which of them a message goes to: cron
    // mails what it finds there.
    struct Result {
        int exitCode = -1;
        QByteArray out, err;
    };
    // Each entry of extraEnv has the form NAME=value. It is split at the first equals sign, so the
    // value may hold more of them. The log of an earlier run is left in place; run() clears it,
    // direct callers must do so where it matters.
    void start(QProcess &p, const QStringList &args, const QStringList &extraEnv = {}) const
    {
        // Begins empty and not from the environment of the test. There is no LANG, HOME or
        // DISPLAY, nor the offscreen setting that Instance gives, so the program has to cope
        // without them.
        QProcessEnvironment env;
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        for (const QString &kv : extraEnv)
            env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        p.start(kvltest::binDir() + QStringLiteral("/kvarnlink"), args);
    }
    Result run(const QStringList &args, const QStringList &extraEnv = {}) const
    {
        // Makes log() hold the lines of this run alone. Otherwise a text from an earlier run could
        // satisfy a check for this one. Settings and keys stay.
        QFile::remove(base() + QStringLiteral("/logs/log.txt"));
        QProcess p;
        start(p, args, extraEnv);
        Result r;
        EXPECT_TRUE(p.waitForFinished(120000)) << "program did not end";
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = p.readAllStandardOutput();
        r.err = kvltest::programStderr(p.readAllStandardError());
        return r;
    }

    QString dataHome;
};

// The script writes 1.5 and 20 February 2026, so one line shows both the decimal sign and the
// order of the date. The order of choice goes from KVARNLINK_LOCALE to LOCALE in the file, then
// the environment, then sv_SE.
TEST(UnattendedRun, FormatsAreTheInstancesWhateverTheProcessLocale)
{
    const CleanRun instance;
    const QString script = instance.script(QStringLiteral(
        "begin WriteLn('tal ' + FloatToStr(1.5) + ' datum ' + DateToStr(EncodeDate(2026, 2, 20))); end."));
    struct Case {
        const char *lang;
        QByteArray formats; // the log's line naming them
        QByteArray written;
    };
    // Without LOCALE: the C locale means none was chosen.
    const Case fromEnvironment[] = {
        {"C", "Format: sv_SE (standard), decimaltecken ',', datum yyyy-MM-dd, tid HH:mm:ss",
         "tal 1,5 datum 2026-02-20"},
        {"C.UTF-8", "Format: sv_SE (standard), decimaltecken ',', datum yyyy-MM-dd, tid HH:mm:ss",
         "tal 1,5 datum 2026-02-20"},
        {"sv_SE.UTF-8", "Format: sv_SE (miljön)", "tal 1,5 datum 2026-02-20"},
        {"en_US.UTF-8", "Format: en_US (miljön), decimaltecken '.'", "tal 1.5 datum 2/20/2026"},
    };
    // LC_ALL is set along with LANG because it overrides the other locale variables, which leaves
    // no doubt about the language of the process.
    for (const Case &c : fromEnvironment) {
        const auto r = instance.run({QStringLiteral("/runscript"), script},
                                    {QStringLiteral("LANG=") + c.lang, QStringLiteral("LC_ALL=") + c.lang});
        const QByteArray log = instance.log();
        EXPECT_EQ(r.exitCode, 0) << c.lang << r.err.constData();
        // The line naming the formats holds ö and is converted to the code page of the log. The
        // written line is plain ASCII and is compared as it stands.
        EXPECT_TRUE(log.contains(win::toAnsi(QString::fromUtf8(c.formats)))) << c.lang << "\n" << log.constData();
        EXPECT_TRUE(log.contains(c.written)) << c.lang << "\n" << log.constData();
    }
    // With LOCALE, every environment writes the instance's formats.
    kvltest::writeFile(instance.ini(), "[general]\r\nLOCALE=en_GB\r\n");
    // The same environments again, now with the formats fixed by the file: the expected text no
    // longer depends on the case.
    for (const Case &c : fromEnvironment) {
        const auto r = instance.run({QStringLiteral("/runscript"), script},
                                    {QStringLiteral("LANG=") + c.lang, QStringLiteral("LC_ALL=") + c.lang});
        EXPECT_EQ(r.exitCode, 0) << c.lang;
        EXPECT_TRUE(instance.log().contains("Format: en_GB (LOCALE), decimaltecken '.', datum dd/MM/yyyy"))
            << c.lang << instance.log().constData();
        EXPECT_TRUE(instance.log().contains("tal 1.5 datum 20/02/2026")) << c.lang << instance.log().constData();
    }
    // KVARNLINK_LOCALE overrides it for one run.
    instance.run({QStringLiteral("/runscript"), script},
                 {QStringLiteral("LANG=en_US.UTF-8"), QStringLiteral("KVARNLINK_LOCALE=sv_SE")});
    // Three sources disagree here: the file still says en_GB and LANG says en_US. Both write 1.5,
    // so 1,5 can only come from KVARNLINK_LOCALE.
    EXPECT_TRUE(instance.log().contains("tal 1,5 datum 2026-02-20")) << instance.log().constData();
    // A name that names no locale is reported, and the standard formats hold.
    kvltest::writeFile(instance.ini(), "[general]\r\nLOCALE=xx_nowhere\r\n");
    instance.run({QStringLiteral("/runscript"), script}, {QStringLiteral("LANG=en_US.UTF-8")});
    EXPECT_TRUE(instance.log().contains("LOCALE [xx_nowhere]")) << instance.log().constData();
    // An unknown name falls back to the standard formats and not to the environment, where en_US
    // would have given 2/20/2026.
    EXPECT_TRUE(instance.log().contains("tal 1,5 datum 2026-02-20")) << instance.log().constData();
}

// With no locale in the environment, letters could be lost on the way to the log, stderr or
// stdout. The script writes å, ö and an ā that the ANSI code page lacks, then raises an error on
// purpose.
TEST(UnattendedRun, EmptyEnvironmentKeepsLettersAndTellsCron)
{
    const CleanRun instance;
    // The script lies outside the script folder: its absolute path is used as it stands.
    const QString script = instance.script(QStringLiteral("begin WriteLn('Dialogruta utan fönster, order_åsa.xml, ā'); "
                                                          "RaiseException(erCustomError, 'Felet på rad två'); end."));
    const auto r = instance.run({QStringLiteral("/runscript"), script});
    EXPECT_EQ(r.exitCode, 1);
    // The log file is in the ANSI code page; what it cannot hold is escaped.
    const QByteArray log = instance.log();
    EXPECT_TRUE(log.contains("Dialogruta utan f\xf6nster, order_\xe5sa.xml, \\u0101")) << log.constData();
    // A question mark is what a lossy conversion would put in place of a letter.
    EXPECT_FALSE(log.contains("?")) << log.constData();
    // The error on stderr and not the level-1 line; one summary line on stdout.
    EXPECT_FALSE(r.err.contains("Dialogruta utan fönster")) << r.err.constData();
    // The source text here is UTF-8, so stderr is expected in UTF-8 while the log uses the ANSI
    // code page.
    EXPECT_TRUE(r.err.contains("Felet på rad två")) << r.err.constData();
    // Compared as a whole, so nothing else may reach stdout. A script's own WriteLn lines would
    // break it.
    EXPECT_EQ(r.out,
              "Kvarnlink: " + script.toUtf8()
                  + ": importerade filer 0, exporterade filer 0, felaktiga filer 0, slutkod 1\n");

    // An import that cannot reach its company says so on stderr, with the path it tried.
    kvltest::writeFile(instance.ini(), "[general]\r\nSPCSPathSRC=/ingen/firma\r\n");
    const auto import =
        instance.run({QStringLiteral("/runscript"), instance.script(QStringLiteral("begin InitiateImport; end."))});
    EXPECT_NE(import.exitCode, 0);
    EXPECT_TRUE(import.err.contains("Kunde inte ansluta till SPCS: Sökvägen till SPCS är felaktig [/ingen/firma]"))
        << import.err.constData();
}

TEST(UnattendedRun, SwitchesAreUnderstoodOrRefused)
{
    const CleanRun instance;
    for (const QString &help : {QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("/?")}) {
        // /import stands first to show that asking for help wins: the text is printed and no
        // import starts.
        const auto r = instance.run({QStringLiteral("/import"), help});
        EXPECT_EQ(r.exitCode, 0) << help.toStdString();
        for (const char *sw :
             {"/import", "/export", "/runscript", "/setup", "/nevershutdown", "/appinstance", "/workfolder", "--help"})
            EXPECT_TRUE(r.out.contains(sw)) << sw;
        EXPECT_TRUE(r.out.contains("Slutkoder")) << r.out.constData();
        // Nothing of an instance was touched.
        EXPECT_FALSE(QFileInfo::exists(instance.base()));
    }
    // The wrong switch stands last in each list, since the check below takes the last argument as
    // the one to be named. The second and third begin with valid switches, and one unknown switch
    // still refuses the whole run.
    const QStringList refused[] = {
        {QStringLiteral("--import")},
        {QStringLiteral("/import"), QStringLiteral("/nevershutdwn")},
        {QStringLiteral("/runscript"), QStringLiteral("demo/demo.pas"), QStringLiteral("-x")},
    };
    for (const QStringList &args : refused) {
        const auto r = instance.run(args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(("okänd växel: " + args.last()).toUtf8())) << r.err.constData();
    }
    // Values that follow their switch are no switches.
    EXPECT_EQ(UnknownSwitches({QStringLiteral("/ftg"), QStringLiteral("/srv/ftg/A"), QStringLiteral("/register"),
                               QStringLiteral("12"), QStringLiteral("/id"), QStringLiteral("-5"),
                               QStringLiteral("-SETUP"), QStringLiteral("/instance=n"), QStringLiteral("/RUNSCRIPT"),
                               QStringLiteral("/abs/path.pas"), QStringLiteral("-adklog")}),
              QStringList());
}

// The run finds no setup.ini in its empty working folder. The reason goes to stderr, and the
// summary on stdout says "setup" where a script run has its path.
TEST(UnattendedRun, SetupThatFailsEndsWithOne)
{
    const CleanRun instance;
    const auto r = instance.run({QStringLiteral("/setup")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("setup.ini")) << r.err.constData();
    EXPECT_TRUE(r.out.contains(": setup: ")) << r.out.constData();
}

// Waits, with a generous bound, until the log holds the text.
bool waitForLog(const CleanRun &instance, const QByteArray &text)
{
    // Reads the log anew every 20 milliseconds until the text is there. It does not look at the
    // process, so a run that ended early is noticed when the bound expires.
    QDeadlineTimer bound(120000);
    while (!instance.log().contains(text)) {
        if (bound.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

TEST(UnattendedRun, SignalsEndAnEndlessScriptAndFreeTheInstance)
{
    const CleanRun instance;
    // The loop calls no library function, so the stop has to take hold between the script's own
    // statements. The first line tells the test that the script is running.
    const QString endless = instance.script(
        QStringLiteral("var n: Integer;\nbegin\n  WriteLn('loop');\n  while True do\n    n := n + 1;\nend."));
    // With no waiting allowed, the demo run at the end of each round fails at once if the stopped
    // run still holds the lock.
    kvltest::writeFile(instance.ini(), "[general]\r\nRUN_LOCK_WAIT_SECONDS=0\r\n");
    for (int sig : {SIGTERM, SIGINT}) {
        // start() keeps the old log, unlike run(). The wait for "loop" and the count below must
        // see lines of this run alone.
        QFile::remove(instance.base() + QStringLiteral("/logs/log.txt"));
        QProcess p;
        instance.start(p, {QStringLiteral("/runscript"), endless});
        // The signal is sent once the script has written its line. Sent earlier, it would meet the
        // program while starting and test something else.
        ASSERT_TRUE(waitForLog(instance, "loop")) << instance.log().constData();
        ::kill(pid_t(p.processId()), sig);
        ASSERT_TRUE(p.waitForFinished(30000)) << "the run did not stop";
        // A signal left to its default action would end the process as a crash. A normal exit
        // shows that the program caught it and ended by itself.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        const QByteArray name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
        // The script ends where it is, told once.
        const QByteArray line = "Avbrutet: programmet fick signalen " + name;
        EXPECT_TRUE(instance.log().contains("[Runtime error] (")) << instance.log().constData();
        // Exactly one line: the stop must not be reported again while the program closes down.
        EXPECT_EQ(instance.log().count(line), 1) << instance.log().constData();
        // The next run of the instance does not wait for the lock.
        EXPECT_EQ(instance.run({QStringLiteral("/runscript"), QStringLiteral("demo/demo.pas")}).exitCode, 0);
    }
}

// A script waiting in Sleep ends at once at SIGTERM and at the time limit,
// not when its minute is up (the bound is generous; the stop takes well
// under a second).
TEST(UnattendedRun, SleepingScriptEndsAtAStop)
{
    const CleanRun instance;
    // "woke" is logged only if Sleep returns to the script, so its absence shows that the script
    // was ended inside the call.
    const QString sleeper =
        instance.script(QStringLiteral("begin\n  WriteLn('sleeping');\n  Sleep(60000);\n  WriteLn('woke');\nend."));
    kvltest::writeFile(instance.ini(), "[general]\r\nRUN_LOCK_WAIT_SECONDS=0\r\n");
    QProcess p;
    instance.start(p, {QStringLiteral("/runscript"), sleeper});
    ASSERT_TRUE(waitForLog(instance, "sleeping")) << instance.log().constData();
    QElapsedTimer sinceSignal;
    sinceSignal.start();
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000)) << "the run did not stop";
    // Far below the 60 seconds of the Sleep, so waiting it out cannot pass, while a slow machine
    // still can.
    EXPECT_LT(sinceSignal.elapsed(), 10000);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(instance.log().contains("Avbrutet: programmet fick signalen SIGTERM")) << instance.log().constData();
    EXPECT_FALSE(instance.log().contains("woke"));

    // Writes the file anew, so the lock setting above is gone and the limit of one second is what
    // ends the same script this time.
    kvltest::writeFile(instance.ini(), "[general]\r\nSCRIPT_TIMEOUT_SECONDS=1\r\n");
    QElapsedTimer run;
    run.start();
    const auto r = instance.run({QStringLiteral("/runscript"), sleeper});
    // This time covers the start of the program and the limit itself, hence the wider bound, still
    // well below the minute.
    EXPECT_LT(run.elapsed(), 15000);
    EXPECT_EQ(r.exitCode, 1);
    // The message names the setting, so whoever reads it knows what to change.
    EXPECT_TRUE(r.err.contains("SCRIPT_TIMEOUT_SECONDS")) << r.err.constData();
}

// A stop ends a long library call as it ends a loop: SIGTERM during a sort,
// a replacement, a change of case, a padded Format, StringOfChar, a WriteLn
// of a long text, a concatenation, a SetLength of a gigabyte and one that
// copies records, a quoting of many quotes, a conversion of a number of
// many digits and a FormatFloat and a FormatDateTime of a long format ends
// the run within two seconds. Each call takes seconds after the signal when
// it runs to its end (the sort and the replacement minutes: compared
// strings share a long prefix, the pattern is long and never there).
TEST(UnattendedRun, LongLibraryCallsEndAtAStop)
{
    const CleanRun instance;
    kvltest::writeFile(instance.ini(), "[general]\r\nRUN_LOCK_WAIT_SECONDS=0\r\n");
    // Each script writes "working" just before its long call and "call ended" just after; a new
    // case must do the same. Sizes are chosen to take seconds. In the sort, 37 and 1000 share no
    // factor, so each of the 1000 names is added 500 times in mixed order. The array of 130000000
    // Int64 takes 1.04 gigabytes. For records, b shares the array of a, so SetLength must copy it.
    // In FormatDateTime, 'hn' doubled 26 times gives 134217728 characters.
    const struct {
        const char *name;
        QString source;
    } cases[] = {
        {"sort",
         QStringLiteral("var list: TStringList; names: array of string; i: Integer;\nbegin\n"
                        "  SetLength(names, 1000);\n"
                        "  for i := 0 to 999 do names[i] := StringOfChar('x', 1000) + IntToStr(i);\n"
                        "  list := TStringList.Create;\n"
                        "  for i := 0 to 499999 do list.Add(names[(i * 37) mod 1000]);\n"
                        "  WriteLn('working');\n  list.Sort;\n  WriteLn('call ended');\nend.")},
        {"replace",
         QStringLiteral("var s, t: string;\nbegin\n  s := StringOfChar('a', 20000000);\n"
                        "  WriteLn('working');\n"
                        "  t := StringReplace(s, 'b' + StringOfChar('a', 2000), 'c', [rfReplaceAll]);\n"
                        "  WriteLn('call ended');\nend.")},
        {"change of case",
         QStringLiteral("var s, t: string;\nbegin\n  s := StringOfChar('a', 200000000);\n"
                        "  WriteLn('working');\n  t := AnsiUpperCase(s);\n  WriteLn('call ended');\nend.")},
        {"padded Format",
         QStringLiteral("var t: string;\nbegin\n  WriteLn('working');\n"
                        "  t := Format('%*d', [250000000, 1]);\n  WriteLn('call ended');\nend.")},
        {"StringOfChar",
         QStringLiteral("var t: string;\nbegin\n  WriteLn('working');\n"
                        "  t := StringOfChar('q', 250000000);\n  WriteLn('call ended');\nend.")},
        {"WriteLn",
         QStringLiteral("var s: string;\nbegin\n  s := StringOfChar('w', 50000000);\n"
                        "  WriteLn('working');\n  WriteLn(s);\n  WriteLn('call ended');\nend.")},
        {"concatenation",
         QStringLiteral("var s, t: string;\nbegin\n  s := StringOfChar('c', 130000000);\n"
                        "  WriteLn('working');\n  t := s + s;\n  WriteLn('call ended');\nend.")},
        {"SetLength of a large array",
         QStringLiteral("var k: array of Int64;\nbegin\n  WriteLn('working');\n"
                        "  SetLength(k, 130000000);\n  WriteLn('call ended');\nend.")},
        {"SetLength of records",
         QStringLiteral("type TR = record a: Integer; s: string; end;\nvar a, b: array of TR;\nbegin\n"
                        "  SetLength(a, 2000000);\n  b := a;\n"
                        "  WriteLn('working');\n  SetLength(b, 2000000);\n  WriteLn('call ended');\nend.")},
        {"QuotedStr",
         QStringLiteral("var s, t: string;\nbegin\n  s := StringOfChar('''', 80000000);\n"
                        "  WriteLn('working');\n  t := QuotedStr(s);\n  WriteLn('call ended');\nend.")},
        {"StrToFloat",
         QStringLiteral("var s: string; d: Double;\nbegin\n  s := StringOfChar('1', 200000000);\n"
                        "  WriteLn('working');\n  d := StrToFloatDef(s, 0);\n  WriteLn('call ended');\nend.")},
        {"FormatFloat",
         QStringLiteral("var s, t: string;\nbegin\n  s := StringOfChar('x', 200000000) + '0';\n"
                        "  WriteLn('working');\n  t := FormatFloat(s, 1);\n  WriteLn('call ended');\nend.")},
        {"FormatDateTime",
         QStringLiteral("var s, t: string; i: Integer;\nbegin\n  s := 'hn';\n  for i := 1 to 26 do s := s + s;\n"
                        "  WriteLn('working');\n  t := FormatDateTime(s, 1.5);\n  WriteLn('call ended');\nend.")},
    };
    for (const auto &c : cases) {
        // Adds the name of the case to the failures of this round, which otherwise all point to
        // the same lines.
        SCOPED_TRACE(c.name);
        // The log of the case before holds "working" too, and the wait would then return before
        // the new script had begun.
        QFile::remove(instance.base() + QStringLiteral("/logs/log.txt"));
        QProcess p;
        instance.start(p, {QStringLiteral("/runscript"), instance.script(c.source)});
        ASSERT_TRUE(waitForLog(instance, "working")) << instance.log().constData();
        QThread::msleep(500); // well into the call
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(60000)) << "the run did not stop";
        // Measured from just before the signal to the end of the process, so closing down is
        // included.
        EXPECT_LT(sinceSignal.elapsed(), 2000);
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_TRUE(instance.log().contains("Avbrutet: programmet fick signalen SIGTERM"))
            << instance.log().constData();
        // Had the stop been noticed only after the call, the next statement might have run. Its
        // missing line shows that the call itself was cut short.
        EXPECT_FALSE(instance.log().contains("call ended"));
    }
}

TEST(UnattendedRun, RunawayLoopEndsAtTheInstancesTimeLimit)
{
    const CleanRun instance;
    kvltest::writeFile(instance.ini(), "[general]\r\nSCRIPT_TIMEOUT_SECONDS=1\r\n");
    // The fixture is a pair of files with one name: the .pas file is the script and the .err file
    // holds the message it must end with.
    const QString fixture = QStringLiteral(KVL_TEST_FIXTURES) + QStringLiteral("/runaway/rt_runaway");
    const auto r = instance.run({QStringLiteral("/runscript"), fixture + QStringLiteral(".pas")});
    EXPECT_EQ(r.exitCode, 1);
    // Trimmed, as the line break at the end of the file is no part of the message.
    const QByteArray expected = kvltest::readFile(fixture + QStringLiteral(".err")).trimmed();
    EXPECT_TRUE(r.err.contains(expected)) << r.err.constData();
    // One message in two encodings: UTF-8 on stderr and the ANSI code page in the log.
    EXPECT_TRUE(instance.log().contains(win::toAnsi(QString::fromUtf8(expected)))) << instance.log().constData();
}
