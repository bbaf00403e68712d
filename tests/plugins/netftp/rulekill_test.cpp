// Whole rule runs of the program killed (kill -9) at a write, a rename, an
// unlink, a send, a receive, an fsync or an fdatasync, then run clean twice:
// every document arrives at its receiver exactly once, counted by its
// content. One kind of rule each: folder -> XSL -> folder, FTP fetch ->
// import area, folder -> FTP send, folder -> SFTP send, SFTP fetch -> import
// area, folder fetch across file systems -> import area.
//
// Each sweep runs twice: with a receiver that leaves what it is given, and
// with one that takes every file the moment it has its final name (a reader
// of the folder, an importer, an FTP peer that moves what it received), in
// the killed run and in the clean runs. A document taken and sent again
// under the same name counts twice.
//
// The points of each group of system calls are its calls in a clean run
// (counted by strace), swept from the first until a run ends without being
// killed. By default every k-th point is run, k chosen to keep each group
// to about four points; KVL_KILL_SWEEP=all runs
// every point (KVL_KILL_SWEEP=<k> every k-th); KVL_KILL_POINT=<group>[:<n>]
// (write, rename, unlink, send, recv, fsync, fdatasync) only that group or
// point, and KVL_KILL_TRACE=<file> keeps what strace saw of the last run.
#include "commandlinefixture.h"
#include "platform/win/inifile.h"
#include "testftpserver.h"
#include "testsshd.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

enum class Kind { FolderXslFolder, FtpFetch, FtpSend, SftpSend, SftpFetch, FolderFetchAcross };

struct Group {
    const char *name;
    const char *calls;
};
// The socket reads of both transfer paths, libcurl's (FTP) and libssh's in
// the relay (SFTP), are recvfrom; recvmsg reads the interfaces (netlink).
const Group kGroups[] = {{"write", "write,pwrite64"},   {"rename", "rename,renameat,renameat2"},
                         {"unlink", "unlink,unlinkat"}, {"send", "sendto,sendmsg"},
                         {"recv", "recvfrom,recvmsg"},  {"fsync", "fsync"},
                         {"fdatasync", "fdatasync"}};

const QByteArray kDocs[] = {"<doc nr=\"4711\">invoice</doc>\n", "<doc nr=\"4712\">order</doc>\n"};

// A temporary name: a file still being written, never taken.
bool temporaryName(const QByteArray &name)
{
    return name.startsWith('.') || name.endsWith(".part") || name.endsWith(".tmp");
}

// A receiver that takes every file the moment it has its final name (moved
// or closed after writing there), as a reader of the folder or an importer
// would: moved into `taken` under a name of its own ("<n>-<name>"), so
// nothing there is ever replaced.
class Taker {
public:
    Taker(const QString &folder, const QString &taken)
        : m_folder(QFile::encodeName(folder)),
          m_taken(QFile::encodeName(taken))
    {
        m_inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_inotify < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0
            || ::inotify_add_watch(m_inotify, m_folder.constData(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            m_error = errno;
            return;
        }
        m_thread = std::thread([this] { run(); });
    }
    ~Taker()
    {
        stop();
        for (const int fd : {m_inotify, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    Taker(const Taker &) = delete;
    Taker &operator=(const Taker &) = delete;

    // 0, or why the folder cannot be watched.
    int error() const { return m_error; }

    // Stops once every file now there under its final name is taken.
    void stop()
    {
        if (!m_thread.joinable())
            return;
        const char c = 0;
        if (::write(m_stop[1], &c, 1) != 1)
            m_error = errno;
        m_thread.join();
    }

private:
    void run()
    {
        takeAll();
        for (;;) {
            pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            drain();
            if (fds[1].revents) {
                takeAll();
                return;
            }
        }
    }

    void drain()
    {
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(buffer + at);
                if (e->len > 0)
                    take(QByteArray(e->name));
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }

    void takeAll()
    {
        for (const QString &name : QDir(QFile::decodeName(m_folder)).entryList(QDir::Files | QDir::Hidden))
            take(QFile::encodeName(name));
    }

    void take(const QByteArray &name)
    {
        struct stat st {};
        const QByteArray from = m_folder + '/' + name;
        if (temporaryName(name) || ::lstat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        const QByteArray to = m_taken + '/' + QByteArray::number(++m_count) + '-' + name;
        if (::rename(from.constData(), to.constData()) == 0 || errno != EXDEV)
            return; // gone already: taken back by its sender
        if (QFile::copy(QFile::decodeName(from), QFile::decodeName(to)))
            ::unlink(from.constData());
    }

    QByteArray m_folder, m_taken;
    int m_inotify = -1;
    int m_stop[2] = {-1, -1};
    int m_error = 0;
    int m_count = 0;
    std::thread m_thread;
};

std::string kindName(const ::testing::TestParamInfo<Kind> &info)
{
    static const char *const names[] = {"FolderXslFolder", "FtpFetch",  "FtpSend",
                                        "SftpSend",        "SftpFetch", "FolderFetchAcross"};
    return names[int(info.param)];
}

bool isFtp(Kind kind) { return kind == Kind::FtpFetch || kind == Kind::FtpSend; }
bool isSftp(Kind kind) { return kind == Kind::SftpFetch || kind == Kind::SftpSend; }

class RuleKill : public CommandLineRun, public ::testing::WithParamInterface<Kind> {
public: // for the sweep below
    RuleKill() : CommandLineRun("rulekill") {}
    using CommandLineRun::kvarnlink;

    void SetUp() override
    {
        CommandLineRun::SetUp();
        if (HasFatalFailure())
            return;
        strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        pristine = kvltest::makeTempDir(QStringLiteral("pristine"));
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), work + QStringLiteral("/."), pristine}), 0);
    }

    void TearDown() override
    {
        taker.reset();
        CommandLineRun::TearDown();
    }

    bool startPeers(QString *why)
    {
        const Kind kind = GetParam();
        if (isFtp(kind))
            return ftp.start(why);
        if (isSftp(kind)) {
            if (!sshd.start()) {
                *why = sshd.why();
                return false;
            }
            remote = sshd.makeRemoteFolder();
        }
        if (kind == Kind::FolderFetchAcross) {
            // A folder of another file system than the work area's.
            struct stat shm {
            }, area{};
            if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(work).constData(), &area) != 0
                || shm.st_dev == area.st_dev) {
                *why = QStringLiteral("/dev/shm is missing or on the work area's file system");
                return false;
            }
            across = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/kvlrulekill-XXXXXX"));
            if (!across->isValid()) {
                *why = QStringLiteral("no folder in /dev/shm: ") + across->errorString();
                return false;
            }
        }
        return true;
    }

    // The source side of one attempt: fresh work area, documents waiting,
    // and (when taking) a receiver that takes what arrives from now on.
    void prepare()
    {
        taker.reset();
        QDir(work).removeRecursively();
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), pristine + QStringLiteral("/."), work}), 0);
        const Kind kind = GetParam();
        source = kind == Kind::FolderFetchAcross ? across->path() : work + QStringLiteral("/inkorg");
        receiver = work + QStringLiteral("/ut");
        if (kind == Kind::FolderFetchAcross)
            QDir(source).removeRecursively();
        QDir().mkpath(source);
        QDir().mkpath(receiver);
        if (isFtp(kind)) {
            QDir(ftp.path(QStringLiteral("in"))).removeRecursively();
            QDir().mkpath(ftp.path(QStringLiteral("in")));
        }
        if (isSftp(kind)) {
            QDir(remote).removeRecursively();
            QDir().mkpath(remote);
        }
        const QString drop = kind == Kind::FtpFetch ? ftp.path(QStringLiteral("in"))
            : kind == Kind::SftpFetch               ? remote
                                                    : source;
        for (int i = 0; i < 2; ++i)
            kvltest::writeFile(drop + QStringLiteral("/doc%1.xml").arg(i + 1), kDocs[i]);

        const bool import = kind == Kind::FtpFetch || kind == Kind::SftpFetch || kind == Kind::FolderFetchAcross;
        QByteArray items;
        const auto step = [&](int item, const char *type, const char *plugin,
                              const QList<std::pair<QString, QString>> &values) {
            items += "kill;" + QByteArray::number(item) + ";steg;" + type + ";" + plugin + ";"
                + QByteArray::number(item - 100) + "\r\n";
            const QString folder = work + QStringLiteral("/rules/kill/%1").arg(item);
            QDir().mkpath(folder);
            TIniFile(folder + QStringLiteral("/plugins.ini")).WriteStrings(QString::fromLatin1(plugin), values);
        };
        const QList<std::pair<QString, QString>> fromFolder = {{"SOURCE_FOLDER", source}, {"SETTLE_TIME_MS", "0"}};
        const QList<std::pair<QString, QString>> ftpLogin = {{"FTP_SERVER_HOSTNAME", "127.0.0.1"},
                                                             {"FTP_SERVER_PORT", QString::number(ftp.port())},
                                                             {"FTP_SERVER_USERNAME", TestFtpServer::User},
                                                             {"FTP_SERVER_PASSWORD", TestFtpServer::Password},
                                                             {"FTP_SERVER_USE_PASSIVE_MODE", "1"}};
        const QList<std::pair<QString, QString>> sshLogin = {
            {"HOSTNAME", "127.0.0.1"},    {"PORT", QString::number(sshd.port())},
            {"USERNAME", sshd.keyUser()}, {"KEY_FILE", sshd.keyFile()},
            {"FOLDER", remote},           {"FINGER_PRINT", sshd.fingerprint()}};
        switch (kind) {
        case Kind::FolderXslFolder: {
            const QString xsl = work + QStringLiteral("/copy.xsl");
            kvltest::writeFile(xsl,
                               "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                               "<xsl:template match=\"/\"><xsl:copy-of select=\".\"/></xsl:template>"
                               "</xsl:stylesheet>");
            step(101, "get", "plugin_get_dir", fromFolder);
            step(102, "xform", "plugin_transform_xstyle", {{"PLUGIN_STYLESHEET", xsl}, {"PLUGIN_XSL_METHOD", "0"}});
            step(103, "put", "plugin_put_dir", {{"DESTINATION_FOLDER", receiver}});
            break;
        }
        case Kind::FtpFetch:
            step(101, "get", "plugin_get_netftp",
                 ftpLogin
                     + QList<std::pair<QString, QString>>{{"FTP_SERVER_RECV_FOLDER", "in"},
                                                          {"FTP_SERVER_REMOVE_FETCHED_FILES", "1"}});
            break;
        case Kind::FtpSend:
            step(101, "get", "plugin_get_dir", fromFolder);
            step(102, "put", "plugin_put_netftp",
                 ftpLogin + QList<std::pair<QString, QString>>{{"FTP_SERVER_SEND_FOLDER", "in"}});
            break;
        case Kind::SftpSend:
            step(101, "get", "plugin_get_dir", fromFolder);
            step(102, "put", "plugin_put_sftp", sshLogin);
            break;
        case Kind::SftpFetch:
            step(101, "get", "plugin_get_sftp",
                 sshLogin + QList<std::pair<QString, QString>>{{"REMOVEFILES", "1"}, {"FILEMASK", "*.xml"}});
            break;
        case Kind::FolderFetchAcross: step(101, "get", "plugin_get_dir", fromFolder); break;
        }
        kvltest::writeFile(work + QStringLiteral("/data/rules.txt"),
                           QByteArray("kill;Avbruten regel;") + (import ? "1" : "0") + "\r\n");
        kvltest::writeFile(work + QStringLiteral("/data/ruleitems.txt"), items);
        script = work + QStringLiteral("/runrule.pas");
        kvltest::writeFile(script, "begin\r\n  RunRule('kill');\r\nend.\r\n");
        if (import)
            receiver = work + QStringLiteral("/import/obehandlade");
        else if (kind == Kind::FtpSend)
            receiver = ftp.path(QStringLiteral("in"));
        else if (kind == Kind::SftpSend)
            receiver = remote;

        taken.clear();
        if (isFtp(kind))
            ftp.clearControl(QStringLiteral("take.txt"));
        if (!taking)
            return;
        taken = kvltest::makeTempDir(QStringLiteral("taken"));
        if (kind == Kind::FtpSend) {
            // The FTP peer takes each file itself as its upload ends.
            ftp.setControl(QStringLiteral("take.txt"), QFile::encodeName(taken));
            return;
        }
        QDir().mkpath(receiver);
        taker = std::make_unique<Taker>(receiver, taken);
        ASSERT_EQ(taker->error(), 0) << "cannot watch " << receiver.toStdString();
    }

    // Every file the receiver took so far is in the taken folder.
    void stopTaking()
    {
        if (taker)
            taker->stop();
    }

    // Runs the rule under strace, killed at the n-th call of the group;
    // false when it ran to its good end (the point lies past its last
    // call). A helper killed in its place counts as a point too.
    bool runKilled(const Group &group, int n)
    {
        int code = 0;
        const bool killed = runInjected(
            {QStringLiteral("-e"), QStringLiteral("trace=") + QLatin1String(group.calls), QStringLiteral("-e"),
             QStringLiteral("inject=%1:signal=KILL:when=%2").arg(QLatin1String(group.calls)).arg(n)},
            &code);
        killedRun = killed ? QStringLiteral("killed") : QStringLiteral("exit %1").arg(code);
        return killed || code != 0;
    }

    // How many calls of the group a run makes to its end (strace's count).
    int callsOf(const Group &group)
    {
        const QString counted = kvltest::makeTempDir(QStringLiteral("count")) + QStringLiteral("/calls.txt");
        int code = 0;
        runInjected({QStringLiteral("-c"), QStringLiteral("-U"), QStringLiteral("calls,name"), QStringLiteral("-e"),
                     QStringLiteral("trace=") + QLatin1String(group.calls)},
                    &code, nullptr, counted);
        for (const QByteArray &line : kvltest::readFile(counted).split('\n')) {
            const QList<QByteArray> columns = line.simplified().split(' ');
            if (columns.size() == 2 && columns[1] == "total")
                return columns[0].toInt();
        }
        return 0;
    }

    // The rule under strace with these options; true when it was killed.
    // What strace writes goes to output (KVL_KILL_TRACE=<file>, unless given).
    bool runInjected(const QStringList &options, int *exitCode, QByteArray *err = nullptr,
                     const QString &output = QString())
    {
        QProcess p;
        QProcessEnvironment env = programEnvironment();
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(kvltest::makeTempDir(QStringLiteral("cwd")));
        // KVL_KILL_TRACE=<file> keeps what strace saw.
        const QString trace =
            output.isEmpty() ? qEnvironmentVariable("KVL_KILL_TRACE", QStringLiteral("/dev/null")) : output;
        p.start(strace,
                QStringList{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), trace} + options
                    + QStringList{kvltest::binDir() + QStringLiteral("/kvarnlink"), QStringLiteral("/workfolder"), work,
                                  QStringLiteral("/runscript"), script});
        EXPECT_TRUE(p.waitForFinished(120000));
        if (exitCode)
            *exitCode = p.exitCode();
        if (err)
            *err = p.readAllStandardError();
        // strace ends with the signal of its tracee.
        return p.exitStatus() != QProcess::NormalExit || p.exitCode() > 128;
    }

    // Every file below root (temporary ones too, when hidden), by content.
    static QList<std::pair<QString, QByteArray>> filesBelow(const QString &root, bool hidden)
    {
        QList<std::pair<QString, QByteArray>> out;
        if (root.isEmpty())
            return out;
        QDirIterator it(root, hidden ? QDir::Files | QDir::Hidden : QDir::Files,
                        hidden ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext()) {
            const QString path = it.next();
            out.append({path, kvltest::readFile(path)});
        }
        return out;
    }

    // Whether content holds document d.
    static bool holds(const QByteArray &content, int d)
    {
        const QByteArray &doc = kDocs[d];
        return content.contains(doc.left(doc.indexOf('>')));
    }

    // How often each document arrived: at the receiver (not its ".name.part"
    // files of a send cut short) and in what the receiver took.
    QList<int> arrived() const
    {
        QList<int> out;
        const auto files = filesBelow(receiver, false) + filesBelow(taken, false);
        for (int d = 0; d < 2; ++d) {
            int n = 0;
            for (const auto &f : files)
                n += holds(f.second, d) ? 1 : 0;
            out << n;
        }
        return out;
    }
    QString counts() const
    {
        QStringList out;
        for (const int n : arrived())
            out << QString::number(n);
        return out.join(QLatin1Char(','));
    }

    // The folders a document may be in: the work folder, the receiver's,
    // the source's and the server's (each once).
    QStringList roots() const
    {
        const Kind kind = GetParam();
        const QString server = isFtp(kind) ? ftp.path(QStringLiteral("in")) : isSftp(kind) ? remote : QString();
        QStringList out;
        for (const QString &root : {work, receiver, server, source})
            if (!root.isEmpty() && !out.contains(root) && (root == work || !root.startsWith(work + QLatin1Char('/'))))
                out << root;
        return out;
    }

    // How often each document is anywhere but taken (left for the
    // operator), by its content.
    QList<int> anywhere() const
    {
        QList<std::pair<QString, QByteArray>> files;
        for (const QString &root : roots())
            files += filesBelow(root, true);
        QList<int> out;
        for (int d = 0; d < 2; ++d) {
            int n = 0;
            for (const auto &f : files)
                n += holds(f.second, d) ? 1 : 0;
            out << n;
        }
        return out;
    }

    // Where the copies of document d are: "taken/", "work/", "server/" and
    // so on before each path.
    QString copies(int d) const
    {
        QStringList out;
        const auto add = [&](const QString &root, const QString &label) {
            for (const auto &f : filesBelow(root, true))
                if (holds(f.second, d))
                    out << label + QDir(root).relativeFilePath(f.first);
        };
        for (const QString &root : roots())
            add(root,
                root == work           ? QStringLiteral("work/")
                    : root == receiver ? QStringLiteral("receiver/")
                    : root == source   ? QStringLiteral("source/")
                                       : QStringLiteral("server/"));
        add(taken, QStringLiteral("taken/"));
        return out.isEmpty() ? QStringLiteral("none") : out.join(QLatin1Char(' '));
    }

    QString strace, pristine, source, receiver, script, remote, taken;
    bool taking = false;
    QString killedRun; // how the killed run ended: "killed", or its exit code
    TestFtpServer ftp;
    TestSshd sshd;
    std::unique_ptr<QTemporaryDir> across;
    std::unique_ptr<Taker> taker;
};

// Every k-th point: given, or one that keeps a group to about four points.
int stepFor(int points)
{
    const QByteArray given = qgetenv("KVL_KILL_SWEEP");
    if (given == "all")
        return 1;
    if (given.toInt() > 0)
        return given.toInt();
    return std::max(1, (points + 3) / 4);
}

// Kills a run at every step-th call of each group (KVL_KILL_POINT=<group>[:<n>]
// runs that group, that one point) and calls afterKill with what was killed.
void sweep(RuleKill &t, const std::function<void(const Group &, int)> &afterKill)
{
    const QList<QByteArray> only = qgetenv("KVL_KILL_POINT").split(':');
    for (const Group &group : kGroups) {
        if (!only.first().isEmpty() && only[0] != group.name)
            continue;
        // How many calls of the group a clean run makes (its last point).
        t.prepare();
        const int points = t.callsOf(group);
        const int step = stepFor(points);
        for (int n = 1; n <= points; n += step) {
            if (only.size() == 2 && (only[0] != group.name || only[1].toInt() != n))
                continue;
            t.prepare();
            if (!t.runKilled(group, n))
                break; // past the run's last call of the group
            afterKill(group, n);
        }
    }
}

// Whether a document that arrived got times is sound: once, or not at all
// but said (exit code 2) and still in the work area (left copies) for the
// operator.
bool sound(int got, int code, int left) { return got == 1 || (got == 0 && code == 2 && left > 0); }

// The lines a run wrote on stderr (its errors), a few at most.
QString firstLines(const QByteArray &err)
{
    const QStringList lines = QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.mid(0, 4).join(QStringLiteral("\n      "));
}

// The sweep and its judgement: after a kill and two clean runs every
// document arrived once, or not at all but said and left in the work area.
// Runs that said an error though every document arrived once are noted.
void sweepAndJudge(RuleKill &t)
{
    QString why;
    if (!t.startPeers(&why))
        GTEST_SKIP() << why.toStdString();
    if (t.strace.isEmpty())
        GTEST_SKIP() << "strace is missing";
    const std::string kind = kindName({t.GetParam(), 0});
    QStringList failures, notes;
    int points = 0, took = 0;
    sweep(t, [&](const Group &group, int n) {
        int code = 0;
        QByteArray said;
        for (int clean = 0; clean < 2; ++clean) {
            QByteArray err;
            const int c = t.kvarnlink({QStringLiteral("/runscript"), t.script}, QString(), &err);
            if (c != 0 && said.isEmpty())
                said = err;
            // A crash (-1) is never a sound end.
            code = c < 0 || code < 0 ? -1 : std::max(code, c);
        }
        t.stopTaking();
        ++points;
        took += RuleKill::filesBelow(t.taken, false).isEmpty() ? 0 : 1;
        const QList<int> got = t.arrived();
        const QList<int> left = t.anywhere();
        const QString point = QStringLiteral("%1 %2:%3 (run %4, clean runs exit %5)")
                                  .arg(QString::fromStdString(kind), QLatin1String(group.name))
                                  .arg(n)
                                  .arg(t.killedRun)
                                  .arg(code);
        bool all = code >= 0;
        if (!all)
            failures << point + QStringLiteral(": a clean run crashed");
        for (int d = 0; d < 2; ++d) {
            if (sound(got.at(d), code, left.at(d)))
                continue;
            all = false;
            failures << QStringLiteral("%1: document %2 arrived %3 times, %4 left; copies: %5")
                            .arg(point)
                            .arg(d + 1)
                            .arg(got.at(d))
                            .arg(left.at(d))
                            .arg(t.copies(d));
        }
        if (!said.isEmpty())
            (all ? notes : failures) << QStringLiteral("%1 %2 said:\n      %3")
                                            .arg(point, all ? QStringLiteral("sound, but") : QString())
                                            .arg(firstLines(said));
    });
    if (!notes.isEmpty())
        std::cout << "[ NOTE     ] " << notes.join(QStringLiteral("\n[ NOTE     ] ")).toStdString() << std::endl;
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral("\n")).toStdString();
    // A receiver that never took anything would prove nothing.
    if (t.taking && points > 0) {
        EXPECT_GT(took, 0) << "the receiver took nothing at " << points << " points";
    }
}

// A receiver that leaves what it is given.
TEST_P(RuleKill, EachDocumentArrivesOnce) { sweepAndJudge(*this); }

// A receiver that takes every file the moment it has its final name, in the
// killed run and in the clean runs: a document sent again under its name
// counts twice, and one the runs cannot tell arrived is said at level 2
// (exit 2) and is still in the work area, never lost.
TEST_P(RuleKill, EachDocumentArrivesOnceWhileTheReceiverTakes)
{
    taking = true;
    sweepAndJudge(*this);
}

// A full disk at the fetch's record: the run says so (exit 2), nothing is
// removed on the server and nothing is committed that would block a later
// run, which delivers every document once.
TEST_P(RuleKill, AFullDiskAtTheRecordCommitsNothing)
{
    if (GetParam() != Kind::FtpFetch && GetParam() != Kind::SftpFetch)
        GTEST_SKIP() << "a fetch that removes at its source";
    QString why;
    if (!startPeers(&why))
        GTEST_SKIP() << why.toStdString();
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is missing";
    prepare();
    const QString serverFolder = GetParam() == Kind::FtpFetch ? ftp.path(QStringLiteral("in")) : remote;
    int code = 0;
    QByteArray err;
    ASSERT_FALSE(runInjected({QStringLiteral("-P"), work + QStringLiteral("/intents.db-wal"), QStringLiteral("-e"),
                              QStringLiteral("trace=write,pwrite64"), QStringLiteral("-e"),
                              QStringLiteral("inject=write,pwrite64:error=ENOSPC")},
                             &code, &err));
    EXPECT_EQ(code, 2) << err.constData();
    EXPECT_EQ(QDir(serverFolder).entryList(QDir::Files).size(), 2) << err.constData();
    EXPECT_EQ(counts(), QStringLiteral("0,0"));

    kvarnlink({QStringLiteral("/runscript"), script});
    EXPECT_EQ(counts(), QStringLiteral("1,1")) << log().constData();
    EXPECT_EQ(QDir(serverFolder).entryList(QDir::Files).size(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RuleKill,
                         ::testing::Values(Kind::FolderXslFolder, Kind::FtpFetch, Kind::FtpSend, Kind::SftpSend,
                                           Kind::SftpFetch, Kind::FolderFetchAcross),
                         kindName);

} // namespace
