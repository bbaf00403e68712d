/*
 * Runs a Python FTP server as a child process for the tests and talks to it through files in one
 * temporary folder. The constructor only lays out the folders; start() launches the script and
 * learns the port from its standard output, so port() means nothing before start() has returned
 * true. Tests then place files under the home folder, switch behaviour through control files, and
 * read back what the server logged.
 */
#include "testftpserver.h"

#include "testenv.h"

#include <QDir>
#include <QFile>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TestFtpServer::TestFtpServer()
{
    // Control files and the log sit beside the home folder, not in it, so they stay out of what
    // the tests put there.
    m_root = kvltest::makeTempDir(QStringLiteral("ftp"));
    m_home = m_root + QStringLiteral("/home");
    m_control = m_root + QStringLiteral("/control");
    m_log = m_root + QStringLiteral("/commands.log");
    QDir().mkpath(m_home);
    QDir().mkpath(m_control);
}

TestFtpServer::~TestFtpServer() { stop(); }

bool TestFtpServer::start(QString *why)
{
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // To a file: a pipe nobody reads while a test waits on the program
    // would fill with the server's complaints of dropped connections and
    // stop it.
    const QString errors = m_root + QStringLiteral("/stderr.txt");
    m_process->setStandardErrorFile(errors);
    m_process->start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(KVL_FTPSERVER_SCRIPT), QStringLiteral("--home"), m_home, QStringLiteral("--user"),
                      User, QStringLiteral("--password"), Password, QStringLiteral("--log"), m_log,
                      QStringLiteral("--control"), m_control});
    if (!m_process->waitForStarted(30000)) {
        if (why)
            *why = m_process->errorString();
        return false;
    }
    QByteArray out;
    // The port line may arrive in pieces, so output is gathered until a newline shows up or the
    // process ends.
    while (!out.contains('\n') && m_process->state() == QProcess::Running) {
        m_process->waitForReadyRead(1000);
        out += m_process->readAllStandardOutput();
        if (!out.contains('\n') && m_process->state() != QProcess::Running)
            break;
    }
    // "2121\n" gives 2121; empty or non-numeric output gives 0, which is reported as a failed
    // start with the server's error file as the reason.
    m_port = out.trimmed().toInt();
    if (m_port <= 0) {
        if (why)
            *why = QString::fromLocal8Bit(kvltest::readFile(errors));
        return false;
    }
    return true;
}

void TestFtpServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        // A server that ignores the polite request for ten seconds is killed.
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
    }
    // With the pointer cleared, the destructor's call after an explicit stop() does nothing.
    m_process.reset();
}

void TestFtpServer::put(const QString &relative, const QByteArray &content) const
{
    kvltest::writeFile(path(relative), content);
}

void TestFtpServer::setControl(const QString &name, const QByteArray &content) const
{
    kvltest::writeFile(m_control + QLatin1Char('/') + name, content);
}

void TestFtpServer::clearControl(const QString &name) const { QFile::remove(m_control + QLatin1Char('/') + name); }

QByteArray TestFtpServer::commandLog() const
{
    QFile f(m_log);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QStringList TestFtpServer::commands() const
{
    return QString::fromUtf8(commandLog()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Matches by prefix on a fresh read of the log: "RETR a" also counts "RETR ab.xml".
int TestFtpServer::count(const QString &commandPrefix) const
{
    int n = 0;
    for (const QString &c : commands())
        if (c.startsWith(commandPrefix))
            ++n;
    return n;
}

int closedPort()
{
    // Bound and closed again: nothing listens there afterwards.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free one, which getsockname then reads back; if a call fails,
    // the result stays 0.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}
