// FTP fetch of 300 small files from the tests' pyftpdlib server on
// loopback: the FTP module (list, download to a temporary file, sync,
// rename) against a plain Python ftplib loop on one control connection that
// lists, downloads and syncs each file. Both run in each iteration; the
// counters give their times and the ratio (module / ftplib). The module
// must do it on one control connection (one login per iteration).
#include "plugins/common/dmftp.h"
#include "plugins/common/ftpsettingsdm.h"
#include "plugins/netftp/testftpdm.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariant>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

// Number of files put in the server's folder, and also the count the module must report as fetched
// for an iteration to be accepted.
constexpr int kFiles = 300;
const QString kUser = QStringLiteral("kvl");
const QString kPassword = QStringLiteral("bench-password");

// The ftplib loop; prints the seconds it took (without the interpreter's start).
const char *kFtplib = R"PY(
import ftplib, os, sys, time
port, user, password, target = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
t0 = time.monotonic()
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", port)
ftp.login(user, password)
ftp.cwd("in")
for name in ftp.nlst():
    with open(os.path.join(target, name), "wb") as f:
        ftp.retrbinary("RETR " + name, f.write)
        f.flush()
        os.fsync(f.fileno())
ftp.quit()
print(time.monotonic() - t0)
)PY";

// Seeds the server's folder, starts the server as a child process, then in each iteration times
// the module first and the ftplib script second against the same files. Only the module's time
// becomes the benchmark's own figure; the script's time goes into the counters.
void BM_FetchManySmallFiles(benchmark::State &state)
{
    // QCoreApplication keeps references to argc and argv, so both must live as long as it does.
    // Being static, they and the application are created once, even if the function is entered
    // again.
    static int argc = 1;
    static char name[] = "ftpfetch_bench";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    QTemporaryDir root;
    const QString home = root.path() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/in"));
    // Names are padded to four digits, order0000.xml to order0299.xml. File 7 holds 2,023 bytes:
    // 14 for the opening tag, 2,000 of filler and 9 for the closing tag with its newline.
    for (int i = 0; i < kFiles; ++i) {
        QFile f(home + QStringLiteral("/in/order%1.xml").arg(i, 4, 10, QLatin1Char('0')));
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray("<order nr=\"") + QByteArray::number(i) + "\">" + QByteArray(2000, 'x') + "</order>\n");
    }
    QProcess server;
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(KVL_TEST_FIXTURES "/../plugins/netftp/ftpserver.py"), QStringLiteral("--home"), home,
                  QStringLiteral("--user"), kUser, QStringLiteral("--password"), kPassword, QStringLiteral("--log"),
                  root.path() + QStringLiteral("/commands.log")});
    // The server's first output doubles as its ready signal, and that line carries the port, so
    // nothing may connect before it has been read.
    if (!server.waitForReadyRead(30000)) {
        state.SkipWithError("the FTP server did not start");
        return;
    }
    const int port = server.readLine().trimmed().toInt();

    TestFtpDM dm;
    dm.SetWorkFolder(root.path() + QStringLiteral("/work"));
    dm.set(TFtpSettingsDM::FTP_SERVER_HOSTNAME, QStringLiteral("127.0.0.1"));
    dm.set(TFtpSettingsDM::FTP_SERVER_PORT, port);
    dm.set(TFtpSettingsDM::FTP_SERVER_USERNAME, kUser);
    dm.set(TFtpSettingsDM::FTP_SERVER_PASSWORD, kPassword);
    dm.set(TFtpSettingsDM::FTP_SERVER_USE_PASSIVE_MODE, true);
    dm.set(QStringLiteral("FTP_SERVER_RECV_FOLDER"), QStringLiteral("in"));
    TDMFTP ftp(dm, QStringLiteral("plugin_get_netftp::"), QStringLiteral("FTP_SERVER_RECV_FOLDER"));
    const QString pyTarget = root.path() + QStringLiteral("/ftplib");
    QDir().mkpath(pyTarget);

    const QString commandLog = root.path() + QStringLiteral("/commands.log");
    // Counts log lines that start with USER. The newline put in front lets a match on the very
    // first line count too; a log that cannot be opened gives 0.
    const auto logins = [&commandLog] {
        QFile f(commandLog);
        return f.open(QIODevice::ReadOnly) ? int((QByteArray("\n") + f.readAll()).count("\nUSER ")) : 0;
    };
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        // The log keeps growing across iterations and the ftplib logins land in it as well, so the
        // module is judged by the difference from this count.
        const int loginsBefore = logins();
        const auto t0 = std::chrono::steady_clock::now();
        ftp.ConnectToFTP(0);
        ftp.gotoRecieveDir(0);
        QStringList names, fetched, notFetched;
        ftp.getOrderList(names, QString(), QString());
        ftp.FetchFilesFromFTP(names, fetched, 0, notFetched);
        ftp.DisconnectFTP();
        // The clock stops before the checks below, so reading the log is not part of the measured
        // time.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (fetched.size() != kFiles) {
            state.SkipWithError("not every file arrived");
            break;
        }
        if (logins() - loginsBefore != 1) {
            state.SkipWithError("the module logged in more than once");
            break;
        }
        ours += seconds;

        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(kFtplib), QString::number(port), kUser, kPassword, pyTarget});
        py.waitForFinished(300000);
        theirs += py.readAllStandardOutput().trimmed().toDouble();
        // Registered with UseManualTime, the benchmark reports this value, which leaves out the
        // Python process and the log reading.
        state.SetIterationTime(seconds);
    }
    const double n = double(state.iterations());
    // Guards the divisions: no finished iteration, or no time read from the script, leaves the
    // counters unset.
    if (n > 0 && theirs > 0) {
        state.counters["module_ms"] = ours / n * 1000;
        state.counters["ftplib_ms"] = theirs / n * 1000;
        state.counters["ratio"] = ours / theirs;
    }
    // The server is stopped and waited for while its home folder still exists; root is removed
    // only when the function returns.
    server.kill();
    server.waitForFinished();
}
BENCHMARK(BM_FetchManySmallFiles)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

} // namespace
