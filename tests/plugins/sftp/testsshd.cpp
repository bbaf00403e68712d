/*
 * Runs an OpenSSH server on a loopback port for the tests and supplies what a client needs to log
 * in to it. start() makes fresh host and client keys, writes a configuration, launches sshd
 * detached and returns true once the port accepts a connection; on failure m_why holds the reason.
 * Key logins use the account running the tests, while password logins need root, which sets up a
 * shared test account. Remote folders are made after start(), and stop() ends the server and
 * deletes them.
 */
#include "testsshd.h"

#include "testenv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kSshd = QStringLiteral("/usr/sbin/sshd");
const QString kAccount = QStringLiteral("kvlsftptest");

// Runs a program to its end and returns true only for a normal exit with code 0. `out` is filled
// even when the exit code is not 0, but stays untouched when the program does not start within 10
// s or finish within 30 s.
bool run(const QString &program, const QStringList &args, QByteArray *out = nullptr, const QByteArray &input = {})
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return false;
    if (!input.isEmpty())
        p.write(input);
    // Gives the program end of input. chpasswd reads until then and would otherwise sit there
    // until the 30 s wait runs out.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000))
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice; 0 is returned if
// either fails. The port is released again before sshd takes it, so another process can get in
// between, which is why start() makes several attempts.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TestSshd::~TestSshd() { stop(); }

QString TestSshd::keyUser() const
{
    // An sshd without root rights can only log in the account it runs as, so key logins use that
    // one.
    const passwd *pw = ::getpwuid(::getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

QString TestSshd::knownHostsLine() const
{
    const QStringList parts = m_hostPub.split(QLatin1Char(' '));
    // Takes key type and key from the public key file and drops its trailing comment. A port other
    // than 22 needs the bracketed host form.
    return QStringLiteral("[127.0.0.1]:%1 %2 %3\n").arg(m_port).arg(parts.value(0), parts.value(1));
}

// Sets up the password login and returns false when it is not available; start() then carries on
// with key logins alone.
bool TestSshd::preparePasswordUser()
{
    if (::getuid() != 0)
        return false;
    // One password per machine, shared by test processes that run at once.
    const QString file = QStringLiteral("/tmp/kvlsftptest.secret");
    QByteArray secret;
    {
        // O_EXCL lets exactly one process create the file. For the others open fails and they go
        // straight to the reading loop below.
        const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            QByteArray fresh;
            QFile rnd(QStringLiteral("/dev/urandom"));
            if (rnd.open(QIODevice::ReadOnly))
                fresh = rnd.read(18).toBase64(QByteArray::Base64UrlEncoding);
            // 18 random bytes give 24 characters without padding. The URL alphabet has neither
            // colon nor newline, the separators in chpasswd's input.
            if (::write(fd, fresh.constData(), size_t(fresh.size())) != fresh.size()) {
                ::close(fd);
                return false;
            }
            ::close(fd);
        }
        // Another test process may have made the file and not yet written it.
        const QDeadlineTimer bound(60000);
        for (;;) {
            secret = kvltest::readFile(file).trimmed();
            if (!secret.isEmpty() || bound.hasExpired())
                break;
            QThread::msleep(20);
        }
    }
    if (secret.isEmpty())
        return false;
    if (!::getpwnam(kAccount.toLocal8Bit().constData())) {
        // No home and no login shell: the account exists for our sshd only.
        run(QStringLiteral("/usr/sbin/useradd"),
            {QStringLiteral("-M"), QStringLiteral("-d"), QStringLiteral("/nonexistent"), QStringLiteral("-s"),
             QStringLiteral("/usr/sbin/nologin"), kAccount});
        // The lookup decides, not useradd's result: a parallel test process may have made the
        // account in the meantime.
        if (!::getpwnam(kAccount.toLocal8Bit().constData()))
            return false;
    }
    if (!run(QStringLiteral("/usr/sbin/chpasswd"), {}, nullptr, kAccount.toLocal8Bit() + ':' + secret + '\n'))
        return false;
    // Set only after every step has worked, so an empty passwordUser() tells tests to skip
    // password logins.
    m_passwordUser = kAccount;
    m_password = QString::fromLatin1(secret);
    return true;
}

bool TestSshd::start()
{
    if (!QFileInfo(kSshd).isExecutable()) {
        m_why = QStringLiteral("OpenSSH sshd is not installed");
        return false;
    }
    m_dir = kvltest::makeTempDir(QStringLiteral("sshd"));
    const QString hostKey = m_dir + QStringLiteral("/host_ed25519");
    m_clientKey = m_dir + QStringLiteral("/client_ed25519");
    if (!run(QStringLiteral("ssh-keygen"),
             {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
              QStringLiteral("-f"), hostKey})
        || !run(QStringLiteral("ssh-keygen"),
                {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                 QStringLiteral("-f"), m_clientKey})) {
        m_why = QStringLiteral("ssh-keygen failed");
        return false;
    }
    m_hostPub = QString::fromLatin1(kvltest::readFile(hostKey + QStringLiteral(".pub"))).trimmed();
    QByteArray fp;
    run(QStringLiteral("ssh-keygen"),
        {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"), QStringLiteral("-f"),
         hostKey + QStringLiteral(".pub")},
        &fp);
    // ssh-keygen prints size, fingerprint and comment separated by blanks; field 1 is the
    // "SHA256:..." part.
    m_fingerprint = QString::fromLatin1(fp).split(QLatin1Char(' ')).value(1);
    QFile::copy(m_clientKey + QStringLiteral(".pub"), m_dir + QStringLiteral("/authorized_keys"));

    // Has to come before the configuration is written, because its result decides
    // PasswordAuthentication and AllowUsers.
    const bool passwords = preparePasswordUser();
    // sshd started as root refuses to run without its privilege separation folder, which is
    // usually made by the system service.
    if (::getuid() == 0)
        QDir().mkpath(QStringLiteral("/run/sshd"));

    QString allow = keyUser();
    if (passwords)
        allow += QLatin1Char(' ') + m_passwordUser;
    const QString config = m_dir + QStringLiteral("/sshd_config");
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        // StrictModes is off so that modes and owners in the temporary folder do not rule out
        // authorized_keys. internal-sftp runs inside sshd, so the test account's nologin shell is
        // not in its way.
        kvltest::writeFile(config,
                           QStringLiteral("Port %1\n"
                                          "ListenAddress 127.0.0.1\n"
                                          "HostKey %2\n"
                                          "PidFile %3/sshd.pid\n"
                                          "AuthorizedKeysFile %3/authorized_keys\n"
                                          "StrictModes no\n"
                                          "UsePAM no\n"
                                          "PermitRootLogin prohibit-password\n"
                                          "PasswordAuthentication %4\n"
                                          "KbdInteractiveAuthentication no\n"
                                          "AllowUsers %5\n"
                                          "Subsystem sftp internal-sftp\n"
                                          "LogLevel ERROR\n")
                               .arg(m_port)
                               .arg(hostKey, m_dir, passwords ? QStringLiteral("yes") : QStringLiteral("no"), allow)
                               .toUtf8());
        QProcess sshd;
        sshd.setProgram(kSshd);
        // -D keeps sshd from forking away, so the pid received below stays that of the listener.
        // -e sends its messages to stderr and thus to sshd.log, which m_why quotes.
        sshd.setArguments({QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
        sshd.setStandardOutputFile(m_dir + QStringLiteral("/sshd.log"));
        sshd.setStandardErrorFile(m_dir + QStringLiteral("/sshd.log"), QIODevice::Append);
        qint64 pid = 0;
        if (!sshd.startDetached(&pid)) {
            m_why = QStringLiteral("sshd did not start");
            return false;
        }
        m_pid = pid;
        const QDeadlineTimer bound(120000);
        while (!bound.hasExpired()) {
            if (accepts(m_port))
                return true;
            // Signal 0 only asks whether the process exists. An sshd that has ended, for instance
            // because its port was taken, is not waited for; the next attempt picks a new port.
            if (::kill(pid_t(m_pid), 0) != 0)
                break;
            QThread::msleep(50);
        }
        stop();
    }
    m_why = QStringLiteral("sshd did not listen: ")
        + QString::fromUtf8(kvltest::readFile(m_dir + QStringLiteral("/sshd.log")));
    return false;
}

void TestSshd::stop()
{
    // The check matters on repeated calls, as from TearDown and then the destructor: kill with pid
    // -1 would signal every process it may reach.
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGTERM);
        // Allows up to 100 times 20 ms, about 2 s, for an orderly end before SIGKILL.
        for (int i = 0; i < 100 && ::kill(pid_t(m_pid), 0) == 0; ++i)
            QThread::msleep(20);
        if (::kill(pid_t(m_pid), 0) == 0)
            ::kill(pid_t(m_pid), SIGKILL);
    }
    m_pid = -1;
    for (const QString &f : std::as_const(m_remoteFolders))
        QDir(f).removeRecursively();
    m_remoteFolders.clear();
}

QString TestSshd::makeRemoteFolder()
{
    // Below /tmp, open to the test account (the test area may not be).
    QTemporaryDir dir(QStringLiteral("/tmp/kvlsftp-XXXXXX"));
    // The folder must outlive this local object; m_remoteFolders remembers it for stop() to
    // delete.
    dir.setAutoRemove(false);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    m_remoteFolders << dir.path();
    return dir.path();
}
