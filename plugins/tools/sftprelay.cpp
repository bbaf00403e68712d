// sftprelay: Kvarnlink's SFTP transfer program. The SFTP fetch and send
// plug-ins start it with the rule step's plugins.ini:
//
//   sftprelay -config <plugins.ini> -localdestfolder <folder>[*.*]   fetch
//   sftprelay -a remove -config <plugins.ini> -localdestfolder <folder>
//   sftprelay -a put -config <plugins.ini> -filename <file>          send
//
// with -ledger <file> -scope <step>: the instance's intent ledger and the
// step's scope in it (without them a ledger beside the configuration).
//
// A fetch reads the section plugin_get_sftp, a send plugin_put_sftp. The
// server's host key must match FINGER_PRINT (SHA256, as OpenSSH shows it,
// with or without "SHA256:"), or, when that is empty, a known-hosts entry;
// any other key is refused. The password is never printed.
//
// Exit codes: 0 done, 2 usage or settings, 3 connection or login, 4 host
// key refused, 5 transfer (some file could not be moved), 6 a send cut
// short cannot be told delivered or not (the server cannot say whether its
// part is there, or it was made to another server): the file is not sent,
// and waits for an operator.
//
// A send writes ".<name>.part" with several writes outstanding at once and
// renames it to the name last, and only while the program that started us
// still waits for the answer. Each step is recorded in the ledger first:
// the part about to be written, then (synced) the rename about to be made,
// then the name given. A send of a file whose record is open settles it
// first: a part still on the server is removed and the file sent again;
// one gone after the rename was recorded was renamed, and the file is not
// sent again (exit 0, said on stderr), whether or not the receiver has
// taken it since. The record stays open until the caller closes it, once
// it has moved the file to its sent folder. A stop (SIGTERM, SIGINT)
// removes the part, unless the rename was recorded: then it stays for the
// next send to settle.
// While it sends it writes a NUL byte to its output for every MiB, so the
// caller can bound it by its progress; the send itself may take a minute
// plus one second per 32 KiB. A fetch is bounded the same way.
//
// With REMOVEFILES a fetch removes nothing at once: each file is recorded in
// the ledger before it takes its name in the folder, and is removed on the
// server only once it has left the folder for the caller's work area (the
// caller then runs "-a remove"; a later fetch does it too). A file still in
// the folder is not fetched again; one the server will not let go is not
// fetched again while it is unchanged there, and each run says it (exit
// code 5) until it is gone.
#include "foundation/winutil.h"
#include "platform/win/fileops.h"
#include "platform/win/safefile.h"
#include "platform/ledger/intentledger.h"
#include "plugins/common/deliveryintents.h"
#include "plugins/common/fetchintents.h"
#include "plugins/tools/sftprelaysettings.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <vector>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace sftprelay;

// Set by SIGTERM and SIGINT: the transfer stops and leaves nothing behind.
volatile std::sig_atomic_t g_stop = 0;
// The program that started us; a send is committed only while it lives.
pid_t g_parent = 0;

void onStop(int) { g_stop = 1; }

bool callerWaits() { return !g_stop && ::getppid() == g_parent; }

// A transfer may take a minute and one second per 32 KiB.
std::chrono::steady_clock::duration allowedFor(quint64 bytes)
{
    return std::chrono::seconds(60) + std::chrono::milliseconds(bytes * 1000 / (32 * 1024));
}

// One NUL byte on our output per MiB moved, when that is a pipe: the
// caller's sign that we are getting on.
void progress()
{
    static const bool toPipe = !::isatty(STDOUT_FILENO);
    if (toPipe) {
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, "", 1);
    }
}

void say(const QString &text) { std::fprintf(stderr, "sftprelay: %s\n", text.toUtf8().constData()); }

// Control characters shown as \xNN, so a remote name cannot forge lines.
QString escaped(const QString &name)
{
    QString out;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// --- the connection -------------------------------------------------------

struct SessionDeleter {
    void operator()(ssh_session s) const
    {
        ssh_disconnect(s);
        ssh_free(s);
    }
};
using Session = std::unique_ptr<ssh_session_struct, SessionDeleter>;
struct SftpDeleter {
    void operator()(sftp_session s) const { sftp_free(s); }
};
using Sftp = std::unique_ptr<sftp_session_struct, SftpDeleter>;

QString normalisedFingerprint(QString fp)
{
    fp = fp.trimmed();
    if (fp.startsWith(QLatin1String("SHA256:"), Qt::CaseInsensitive))
        fp = fp.mid(7);
    while (fp.endsWith(QLatin1Char('=')))
        fp.chop(1);
    return fp;
}

QString homeFolder()
{
    if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return QString::fromLocal8Bit(pw->pw_dir);
    return QDir::homePath();
}

void checkHostKey(ssh_session session, const Settings &s)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK)
        throw Failure(HostKey, QStringLiteral("the server sent no host key"));
    unsigned char *hash = nullptr;
    size_t len = 0;
    const int rc = ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len);
    ssh_key_free(key);
    if (rc != 0)
        throw Failure(HostKey, QStringLiteral("the host key cannot be hashed"));
    const QByteArray raw(reinterpret_cast<const char *>(hash), qsizetype(len));
    ssh_clean_pubkey_hash(&hash);
    const QString actual = QString::fromLatin1(raw.toBase64(QByteArray::OmitTrailingEquals));
    const QString actualHex = QString::fromLatin1(raw.toHex());

    if (!s.fingerprint.isEmpty()) {
        const QString want = normalisedFingerprint(s.fingerprint);
        QString wantHex = want;
        wantHex.remove(QLatin1Char(':'));
        if (want == actual || wantHex.compare(actualHex, Qt::CaseInsensitive) == 0)
            return;
        throw Failure(HostKey, QStringLiteral("the host key SHA256:%1 does not match FINGER_PRINT").arg(actual));
    }

    // Known hosts: Kvarnlink's own file, then the user's, then the system's.
    CompanyFolderName = QStringLiteral("Ostervall");
    ApplicationFolderName = QStringLiteral("Kvarnlink");
    const QStringList files = {GetProgramDataFolder(false) + QStringLiteral("known_hosts"),
                               homeFolder() + QStringLiteral("/.ssh/known_hosts")};
    const QByteArray global = QByteArrayLiteral("/etc/ssh/ssh_known_hosts");
    bool first = true;
    for (const QString &file : files) {
        const QByteArray name = QFile::encodeName(file);
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, name.constData());
        ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, first ? "/dev/null" : global.constData());
        first = false;
        switch (ssh_session_is_known_server(session)) {
        case SSH_KNOWN_HOSTS_OK: return;
        case SSH_KNOWN_HOSTS_CHANGED:
        case SSH_KNOWN_HOSTS_OTHER:
            throw Failure(
                HostKey,
                QStringLiteral("the host key SHA256:%1 differs from the one known for %2").arg(actual, s.host));
        default: break;
        }
    }
    throw Failure(
        HostKey,
        QStringLiteral("the host key SHA256:%1 of %2 is not known; give it as FINGER_PRINT").arg(actual, s.host));
}

void login(ssh_session session, const Settings &s)
{
    const QByteArray user = s.user.toUtf8();
    if (!s.keyFile.isEmpty()) {
        ssh_key key = nullptr;
        const QByteArray file = QFile::encodeName(s.keyFile);
        const QByteArray pass = s.password.toUtf8();
        if (ssh_pki_import_privkey_file(file.constData(), pass.isEmpty() ? nullptr : pass.constData(), nullptr, nullptr,
                                        &key)
            != SSH_OK)
            throw Failure(Connection, QStringLiteral("the private key cannot be read: ") + s.keyFile);
        const int rc = ssh_userauth_publickey(session, user.constData(), key);
        ssh_key_free(key);
        if (rc == SSH_AUTH_SUCCESS)
            return;
        if (s.password.isEmpty())
            throw Failure(Connection,
                          QStringLiteral("the server %1:%2 refused the key of %3").arg(s.host).arg(s.port).arg(s.user));
    }
    QByteArray pass = s.password.toUtf8();
    const int rc = ssh_userauth_password(session, user.constData(), pass.constData());
    pass.fill('\0');
    if (rc != SSH_AUTH_SUCCESS)
        throw Failure(Connection, QStringLiteral("login refused for %1 on %2:%3").arg(s.user, s.host).arg(s.port));
}

Session connect(const Settings &s)
{
    Session session(ssh_new());
    if (!session)
        throw Failure(Connection, QStringLiteral("no SSH session"));
    const QByteArray host = s.host.toUtf8();
    const unsigned int port = unsigned(s.port);
    const long timeout = 30;
    const int no = 0;
    ssh_options_set(session.get(), SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(session.get(), SSH_OPTIONS_PORT, &port);
    ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout);
    // Our settings only: no ~/.ssh/config may change where we connect.
    ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &no);
    // Small requests and their answers go at once, not after a delay.
    const int yes = 1;
    ssh_options_set(session.get(), SSH_OPTIONS_NODELAY, &yes);
    if (ssh_connect(session.get()) != SSH_OK)
        throw Failure(Connection,
                      QStringLiteral("cannot connect to %1:%2: %3")
                          .arg(s.host)
                          .arg(s.port)
                          .arg(QString::fromUtf8(ssh_get_error(session.get()))));
    checkHostKey(session.get(), s);
    login(session.get(), s);
    return session;
}

Sftp openSftp(ssh_session session)
{
    Sftp sftp(sftp_new(session));
    if (!sftp || sftp_init(sftp.get()) != SSH_OK)
        throw Failure(Connection, QStringLiteral("the server offers no SFTP"));
    return sftp;
}

QByteArray remotePath(const QString &folder, const QString &name)
{
    QString f = folder.isEmpty() ? QStringLiteral(".") : folder;
    if (!f.endsWith(QLatin1Char('/')))
        f += QLatin1Char('/');
    return (f + name).toUtf8();
}

// --- fetch ----------------------------------------------------------------

// A remote name as a local one: its last component, control characters
// removed; empty when nothing usable is left or it would be hidden.
QString safeLocalName(const QString &remote)
{
    QString name = remote;
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    QString out;
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            out += c;
    if (out.isEmpty() || out.startsWith(QLatin1Char('.')))
        return QString();
    return out;
}

enum class Fetched { Done, Failed, Changing };

const QString kPartPrefix = QStringLiteral(".sftprelay-");

// An exclusive flock on a temporary file from before its first byte until
// it has its name or is gone: the clean-up of the parts of dead fetches
// leaves a part whose writer still lives.
struct PartLock {
    int fd = -1;
    PartLock() = default;
    PartLock(const PartLock &) = delete;
    PartLock &operator=(const PartLock &) = delete;
    ~PartLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool take(const QByteArray &path)
    {
        fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
};

// The file as listed (size and change time): a file that is still being
// written on the server is not taken; the next run takes it whole. A file
// that is Done lies whole and synced in part, to be given its name.
Fetched download(sftp_session sftp, const QByteArray &remote, const QString &folder, quint64 listedSize,
                 quint64 listedTime, win::AtomicFile &part, PartLock &lock)
{
    sftp_file in = sftp_open(sftp, remote.constData(), O_RDONLY, 0);
    if (!in)
        return Fetched::Failed;
    // Private until it is whole; removed unless it is given its name.
    if (!part.create(folder, {kPartPrefix, QStringLiteral(".part"), 0600}) || !lock.take(part.tempName())) {
        sftp_close(in);
        return Fetched::Failed;
    }
    bool ok = true;
    quint64 total = 0;
    quint64 reported = 0;
    const auto deadline = std::chrono::steady_clock::now() + allowedFor(listedSize);
    char buffer[32768];
    for (;;) {
        if (g_stop || std::chrono::steady_clock::now() > deadline) {
            if (!g_stop)
                say(QStringLiteral("the server sends too slowly, given up: ") + escaped(QString::fromUtf8(remote)));
            ok = false;
            break;
        }
        const ssize_t got = sftp_read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            ok = false;
            break;
        }
        if (!part.write(buffer, got)) {
            ok = false;
            break;
        }
        total += quint64(got);
        if (total - reported >= 1024 * 1024) {
            reported = total;
            progress();
        }
    }
    sftp_close(in);
    ok = ok && part.close();
    bool changing = false;
    if (ok) {
        sftp_attributes now = sftp_stat(sftp, remote.constData());
        changing = !now || now->size != listedSize || now->mtime != listedTime || total != listedSize;
        if (now)
            sftp_attributes_free(now);
    }
    return !ok ? Fetched::Failed : changing ? Fetched::Changing : Fetched::Done;
}

// What a remote file holds (its SHA-256 and length), read as a download is
// (bounded the same way) and kept nowhere.
TFetchIntents::Content contentOfRemote(sftp_session sftp, const QByteArray &remote)
{
    using Content = TFetchIntents::Content;
    Content out;
    sftp_file in = sftp_open(sftp, remote.constData(), O_RDONLY, 0);
    if (!in) {
        if (sftp_get_error(sftp) == SSH_FX_NO_SUCH_FILE)
            out.state = Content::Absent;
        else
            out.why = QStringLiteral("the file cannot be read on the server");
        return out;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    quint64 total = 0;
    const auto started = std::chrono::steady_clock::now();
    char buffer[32768];
    for (;;) {
        if (g_stop || std::chrono::steady_clock::now() - started > allowedFor(total)) {
            out.why = QStringLiteral("the file could not be read whole from the server");
            break;
        }
        const ssize_t got = sftp_read(in, buffer, sizeof buffer);
        if (got == 0) {
            out.state = Content::Held;
            out.hash = QString::fromLatin1(hash.result().toHex());
            out.size = qint64(total);
            break;
        }
        if (got < 0) {
            out.why = QStringLiteral("the file could not be read whole from the server");
            break;
        }
        hash.addData(QByteArrayView(buffer, got));
        total += quint64(got);
    }
    sftp_close(in);
    return out;
}

int fetch(const Settings &s, QString folder, const QString &config, QString ledgerFile, QString scope, bool removeOnly)
{
    // The plug-in passes the folder with a mask after it ("...\files\*.*").
    const QFileInfo given(folder);
    if (given.fileName().contains(QLatin1Char('*')) || given.fileName().contains(QLatin1Char('?')))
        folder = given.path();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        throw Failure(Usage, QStringLiteral("the local destination folder does not exist: ") + folder);
    folder = QDir(folder).absolutePath() + QLatin1Char('/');
    if (ledgerFile.isEmpty())
        ledgerFile = IntentLedger::fileIn(QFileInfo(config).absolutePath());
    if (scope.isEmpty())
        scope = QStringLiteral("step");
    // Parts a fetch that died left behind go (never one a live fetch
    // holds, nor one an open record names).
    try {
        TFetchIntents::removeDeadParts(ledgerFile, folder, kPartPrefix);
    } catch (const std::exception &e) {
        say(QStringLiteral("temporary files of earlier fetches are left: ") + QString::fromUtf8(e.what()));
    }

    Session session = connect(s);
    Sftp sftp = openSftp(session.get());
    const QByteArray dirName = s.folder.toUtf8();
    sftp_dir dir = sftp_opendir(sftp.get(), dirName.constData());
    if (!dir)
        throw Failure(Transfer,
                      QStringLiteral("cannot list the remote folder %1 on %2:%3").arg(s.folder, s.host).arg(s.port));
    struct Entry {
        QString remote;
        QString local;
        quint64 size;
        quint64 time;
    };
    QList<Entry> wanted;
    QHash<QString, TFetchIntents::Facts> listed;
    while (sftp_attributes a = sftp_readdir(sftp.get(), dir)) {
        const QByteArray raw(a->name ? a->name : "");
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString name = utf8.decode(raw);
        if (utf8.hasError()) {
            // We could not ask for it again by the same name: never fetched.
            sftp_attributes_free(a);
            if (!removeOnly)
                say(QStringLiteral("name not in UTF-8, left: ") + escaped(QString::fromLatin1(raw)));
            continue;
        }
        const bool regular = a->type == SSH_FILEXFER_TYPE_REGULAR;
        const quint64 size = a->size;
        const quint64 time = a->mtime;
        sftp_attributes_free(a);
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        if (regular)
            listed.insert(name, {qint64(size), qint64(time)});
        if (removeOnly || !win::matchesMask(name, s.mask))
            continue;
        if (!regular) {
            say(QStringLiteral("not a regular file, left: ") + escaped(name));
            continue;
        }
        const QString local = safeLocalName(name);
        if (local.isEmpty() || local != name) {
            say(QStringLiteral("name not allowed, left: ") + escaped(name));
            continue;
        }
        wanted.append({name, local, size, time});
    }
    sftp_closedir(dir);

    // What earlier runs left: files still in the folder wait for the
    // caller; files it took are removed on the server now.
    const QString server = QStringLiteral("%1:%2/%3").arg(s.host).arg(s.port).arg(s.folder);
    TFetchIntents intents(ledgerFile, scope, server, folder);
    TFetchIntents::Settled settled;
    QList<std::pair<QString, QString>> refusedOld;
    const QString legacyList = QFileInfo(config).absolutePath() + QStringLiteral("/sftprelay.notremoved");
    try {
        if (s.removeFiles)
            refusedOld = intents.takeOver(legacyList).refused;
        const auto factsOf = [&listed](const QString &name) -> std::optional<TFetchIntents::Facts> {
            const auto it = listed.constFind(name);
            if (it == listed.cend())
                return std::nullopt;
            return *it;
        };
        const auto removeOne = [&](const QString &name) {
            const QByteArray remote = remotePath(s.folder, name);
            return sftp_unlink(sftp.get(), remote.constData()) == SSH_OK
                ? QString()
                : QString::fromUtf8(ssh_get_error(session.get()));
        };
        // A name the listing leaves out is told by what its file holds.
        const auto contentOf = [&](const QString &name) {
            return contentOfRemote(sftp.get(), remotePath(s.folder, name));
        };
        settled = intents.settle(factsOf, s.removeFiles ? std::function<QString(const QString &)>(removeOne) : nullptr,
                                 nullptr, contentOf);
    } catch (const Failure &) {
        throw;
    } catch (const std::exception &e) {
        throw Failure(Transfer, QString::fromUtf8(e.what()));
    }
    int failed = 0;
    // What was removed now, or is gone, is not fetched in this run.
    QStringList skip = settled.leftovers + settled.removed + settled.gone;
    for (const auto &[name, why] : settled.stuck) {
        say(QStringLiteral("fetched earlier and still not removed on the server %1:%2, not fetched again: %3")
                .arg(s.host)
                .arg(s.port)
                .arg(escaped(name)));
        skip << name;
        ++failed;
    }
    for (const auto &[name, why] : settled.undecided) {
        say(QStringLiteral("a fetch cut short cannot be settled, not fetched or removed: %1: %2")
                .arg(escaped(name), why));
        skip << name;
        ++failed;
    }
    for (const auto &[name, why] : std::as_const(refusedOld)) {
        say(QStringLiteral("the list of an earlier version cannot be taken over for %1: %2").arg(escaped(name), why));
        skip << name;
        ++failed;
        // It may name any file already taken: none is fetched until the
        // operator has seen to it.
        if (name == legacyList)
            for (const Entry &e : std::as_const(wanted))
                skip << e.remote;
    }
    if (removeOnly)
        return failed ? Transfer : Done;

    // Every file whole under its temporary name first; then one record for
    // the batch, the names, one sync of the folder and one mark.
    struct Whole {
        const Entry *entry;
        std::unique_ptr<win::AtomicFile> part;
        std::unique_ptr<PartLock> lock;
    };
    std::vector<Whole> whole;
    for (const Entry &e : wanted) {
        // A file of the name that still waits in the folder goes out first.
        if (skip.contains(e.remote) || QFileInfo::exists(folder + e.local))
            continue;
        const QByteArray remote = remotePath(s.folder, e.remote);
        auto part = std::make_unique<win::AtomicFile>();
        auto lock = std::make_unique<PartLock>();
        const Fetched got = download(sftp.get(), remote, folder, e.size, e.time, *part, *lock);
        if (got == Fetched::Changing) {
            say(QStringLiteral("still being written, left for the next run: ") + escaped(e.remote));
            continue;
        }
        if (got == Fetched::Failed) {
            say(QStringLiteral("cannot fetch ") + escaped(e.remote));
            ++failed;
            continue;
        }
        whole.push_back({&e, std::move(part), std::move(lock)});
    }
    if (whole.empty())
        return failed ? Transfer : Done;
    QList<qint64> ids;
    if (s.removeFiles) {
        QList<TFetchIntents::Placing> placing;
        for (const Whole &w : whole)
            placing.append({w.entry->remote,
                            {qint64(w.entry->size), qint64(w.entry->time)},
                            QFile::decodeName(w.part->tempName())});
        try {
            ids = intents.recordFetching(placing);
        } catch (const std::exception &err) {
            say(QString::fromUtf8(err.what()));
            return Transfer;
        }
    }
    QList<qint64> placed;
    QList<qint64> refused;
    for (size_t i = 0; i < whole.size(); ++i) {
        const Whole &w = whole[i];
        // The whole file appears under its name at once, or not at all, and
        // never over a file of that name that waits there.
        const bool ok = w.part->moveTo(folder + w.entry->local, false);
        if (ok)
            win::setNewFileMode(folder + w.entry->local); // the part file was private
        else {
            say(QStringLiteral("cannot fetch ") + escaped(w.entry->remote));
            ++failed;
        }
        if (s.removeFiles)
            (ok ? placed : refused) << ids.at(qsizetype(i));
    }
    // The names outlast a crash before the record says they are there.
    if (!win::syncFolder(folder)) {
        say(QStringLiteral("the folder cannot be synced: ") + folder);
        return Transfer;
    }
    try {
        intents.markFetched(placed, refused);
    } catch (const std::exception &err) {
        say(QString::fromUtf8(err.what()));
        return Transfer;
    }
    return failed ? Transfer : Done;
}

// --- send -----------------------------------------------------------------

// Writes the whole file through the open remote file with up to
// kInFlight write requests outstanding at once (the library's own write
// waits for each answer in turn). The requests go straight onto the SFTP
// channel, numbered from the session's counter, and their status answers
// are read from it in order; nothing else uses the channel meanwhile.
constexpr int kInFlight = 32;
constexpr size_t kChunk = 64 * 1024;

bool readFully(ssh_channel channel, char *data, uint32_t count)
{
    uint32_t done = 0;
    while (done < count) {
        const int n = ssh_channel_read_timeout(channel, data + done, count - done, 0, 30000);
        if (n <= 0)
            return false;
        done += uint32_t(n);
    }
    return true;
}

quint32 be32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

void put32(QByteArray &out, quint32 v)
{
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// The status answer to one write: true for SSH_FX_OK with the expected id.
bool readWriteStatus(ssh_channel channel, quint32 expectedId)
{
    char head[4];
    if (!readFully(channel, head, 4))
        return false;
    const quint32 length = be32(head);
    if (length < 9 || length > 256 * 1024)
        return false;
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (!readFully(channel, body.data(), length))
        return false;
    return quint8(body.at(0)) == SSH_FXP_STATUS && be32(body.constData() + 1) == expectedId
        && be32(body.constData() + 5) == SSH_FX_OK;
}

bool pipelinedWrite(sftp_session sftp, sftp_file out, int fd, quint64 size)
{
    const ssh_string handle = out->handle;
    const QByteArray handleBytes(static_cast<const char *>(ssh_string_data(handle)), qsizetype(ssh_string_len(handle)));
    const auto deadline = std::chrono::steady_clock::now() + allowedFor(size);
    std::vector<quint32> waiting; // ids in the order sent
    size_t head = 0;
    quint64 offset = 0;
    quint64 reported = 0;
    std::vector<char> buffer(kChunk);
    bool atEnd = false;
    bool ok = true;
    while (ok && (!atEnd || head < waiting.size())) {
        if (g_stop || std::chrono::steady_clock::now() > deadline) {
            if (!g_stop)
                say(QStringLiteral("the server takes the file too slowly, given up"));
            return false;
        }
        if (!atEnd && waiting.size() - head < size_t(kInFlight)) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0) {
                atEnd = true;
                continue;
            }
            const quint32 id = ++sftp->id_counter;
            QByteArray packet;
            packet.reserve(4 + 1 + 4 + 4 + handleBytes.size() + 8 + 4 + got);
            put32(packet, quint32(1 + 4 + 4 + handleBytes.size() + 8 + 4 + got));
            packet.append(char(SSH_FXP_WRITE));
            put32(packet, id);
            put32(packet, quint32(handleBytes.size()));
            packet.append(handleBytes);
            put32(packet, quint32(offset >> 32));
            put32(packet, quint32(offset));
            put32(packet, quint32(got));
            packet.append(buffer.data(), got);
            if (ssh_channel_write(sftp->channel, packet.constData(), uint32_t(packet.size())) != packet.size())
                return false;
            waiting.push_back(id);
            offset += quint64(got);
            continue;
        }
        ok = readWriteStatus(sftp->channel, waiting[head]);
        ++head;
        const quint64 acknowledged = std::min<quint64>(offset, quint64(head) * kChunk);
        if (acknowledged - reported >= 1024 * 1024) {
            reported = acknowledged;
            progress();
        }
    }
    out->offset = offset;
    return ok && offset == size;
}

int send(const Settings &s, const QString &file, QString ledgerFile, QString scope, const QString &config)
{
    const QFileInfo info(file);
    if (!info.isFile())
        throw Failure(Usage, QStringLiteral("no such file: ") + file);
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure(Transfer, QStringLiteral("cannot read ") + file);
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    struct stat local {};
    if (::fstat(fd, &local) != 0)
        throw Failure(Transfer, QStringLiteral("cannot read ") + file);
    if (ledgerFile.isEmpty())
        ledgerFile = IntentLedger::fileIn(QFileInfo(config).absolutePath());
    if (scope.isEmpty())
        scope = QStringLiteral("step");

    Session session = connect(s);
    Sftp sftp = openSftp(session.get());
    const QString name = info.fileName();
    const QString partName = QStringLiteral(".") + name + QStringLiteral(".part");
    const QByteArray target = remotePath(s.folder, name);
    const QByteArray part = remotePath(s.folder, partName);
    const QString server = QStringLiteral("%1:%2/%3").arg(s.host).arg(s.port).arg(s.folder);
    TDeliveryIntents intents(ledgerFile, scope, server);

    // What an earlier send of this very file left: settled from its record
    // and from whether its part is still on the server. A part that is gone
    // after the rename was recorded means the file has its name (a
    // receiver may have taken it since): it is not sent again.
    const auto partFound = [&](const QString &temp, QString *why) {
        const QByteArray path = remotePath(s.folder, temp);
        sftp->errnum = SSH_FX_OK;
        if (sftp_attributes a = sftp_lstat(sftp.get(), path.constData())) {
            sftp_attributes_free(a);
            return TDeliveryIntents::Found::Present;
        }
        if (sftp_get_error(sftp.get()) == SSH_FX_NO_SUCH_FILE)
            return TDeliveryIntents::Found::Absent;
        *why = QStringLiteral("the server %1 cannot say whether %2 is there: %3")
                   .arg(server, escaped(temp), QString::fromUtf8(ssh_get_error(session.get())));
        return TDeliveryIntents::Found::Unknown;
    };
    const auto removePart = [&](const QString &temp, QString *why) {
        const QByteArray path = remotePath(s.folder, temp);
        sftp->errnum = SSH_FX_OK;
        if (sftp_unlink(sftp.get(), path.constData()) == SSH_OK || sftp_get_error(sftp.get()) == SSH_FX_NO_SUCH_FILE)
            return true;
        *why = QStringLiteral("%1 cannot be removed on the server %2: %3")
                   .arg(escaped(temp), server, QString::fromUtf8(ssh_get_error(session.get())));
        return false;
    };
    TDeliveryIntents::Settled settled;
    try {
        // A record made for another server says nothing of this one.
        const std::optional<TDeliveryIntents::Delivery> open = intents.find(file);
        if (open && open->receiver != server) {
            settled.verdict = TDeliveryIntents::Settled::CannotTell;
            settled.why = QStringLiteral("it was sent to %1").arg(open->receiver);
        } else if (open) {
            settled = intents.settle(file, partFound, removePart);
        }
    } catch (const std::exception &e) {
        throw Failure(Transfer, QString::fromUtf8(e.what()));
    }
    if (settled.verdict == TDeliveryIntents::Settled::Sent) {
        if (settled.open && settled.open->stage == TDeliveryIntents::Placing) {
            try {
                intents.note(*settled.open, TDeliveryIntents::Placed);
            } catch (const std::exception &) {
                // Left at placing: settled the same way again.
            }
        }
        say(QStringLiteral("delivered by a send cut short, not sent again: ") + escaped(name));
        return Done;
    }
    if (settled.verdict == TDeliveryIntents::Settled::CannotTell) {
        say(QStringLiteral("whether a send cut short delivered %1 to %2 cannot be told, not sent again: %3")
                .arg(escaped(name), server, settled.why));
        return CannotTell;
    }
    if (!settled.why.isEmpty())
        say(settled.why);

    TDeliveryIntents::Delivery delivery;
    try {
        delivery = intents.begin(file, name, partName);
    } catch (const std::exception &e) {
        throw Failure(Transfer, QString::fromUtf8(e.what()));
    }
    // Until the rename is recorded nothing has the file's name: what was
    // written goes, and the record with it.
    const auto giveUp = [&](const QString &why) {
        sftp_unlink(sftp.get(), part.constData());
        try {
            intents.drop(delivery);
        } catch (const std::exception &) {
            // Left at its first stage: the next send removes the part and sends.
        }
        if (!why.isEmpty())
            say(why);
        return Failure(Transfer, QStringLiteral("cannot send %1 to %2:%3").arg(name, s.host).arg(s.port));
    };

    sftp_file out = sftp_open(sftp.get(), part.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!out)
        throw giveUp(QStringLiteral("cannot create the file on the server in ") + s.folder);
    bool ok = pipelinedWrite(sftp.get(), out, fd, quint64(local.st_size));
    if (sftp_close(out) != SSH_OK)
        ok = false;
    // The file keeps its change time on the server.
    if (ok) {
        const timeval times[2] = {{local.st_atime, 0}, {local.st_mtime, 0}};
        sftp_utimes(sftp.get(), part.constData(), times);
    }
    if (!ok)
        throw giveUp(QString());
    // The name is given last, and only while the caller waits for us.
    if (!callerWaits())
        throw giveUp(QStringLiteral("stopped before the file was given its name: ") + escaped(name));
    try {
        intents.advance(delivery, TDeliveryIntents::Placing);
    } catch (const std::exception &e) {
        throw giveUp(QString::fromUtf8(e.what()));
    }
    // From here on the part stays until a send settles it: whether it is
    // still there is what tells a rename that was not made from one that was.
    bool renamed = sftp_rename(sftp.get(), part.constData(), target.constData()) == SSH_OK;
    if (!renamed && callerWaits()) {
        // SFTP version 3 does not replace: a file of that name goes first.
        sftp_unlink(sftp.get(), target.constData());
        renamed = callerWaits() && sftp_rename(sftp.get(), part.constData(), target.constData()) == SSH_OK;
    }
    if (!renamed)
        throw Failure(Transfer, QStringLiteral("cannot give %1 its name on %2:%3").arg(name, s.host).arg(s.port));
    try {
        intents.note(delivery, TDeliveryIntents::Placed);
    } catch (const std::exception &) {
        // Left at placing, its part gone: the next send finds it delivered.
    }
    return Done;
}

void usage()
{
    say(QStringLiteral(
        "usage: sftprelay [-a remove] -config <plugins.ini> -localdestfolder <folder> [-ledger <file> "
        "-scope <step>]\n"
        "       sftprelay -a put -config <plugins.ini> -filename <file> [-ledger <file> -scope <step>]"));
}

} // namespace

int main(int argc, char **argv)
{
    QString action = QStringLiteral("get");
    QString config, dest, file, ledger, scope;
    for (int i = 1; i < argc; ++i) {
        const QString opt = QString::fromLocal8Bit(argv[i]).toLower();
        const bool hasValue = i + 1 < argc;
        if (opt == QLatin1String("-a") && hasValue)
            action = QString::fromLocal8Bit(argv[++i]).toLower();
        else if (opt == QLatin1String("-config") && hasValue)
            config = QFile::decodeName(argv[++i]);
        else if (opt == QLatin1String("-localdestfolder") && hasValue)
            dest = QFile::decodeName(argv[++i]);
        else if (opt == QLatin1String("-filename") && hasValue)
            file = QFile::decodeName(argv[++i]);
        else if (opt == QLatin1String("-ledger") && hasValue)
            ledger = QFile::decodeName(argv[++i]);
        else if (opt == QLatin1String("-scope") && hasValue)
            scope = QString::fromUtf8(argv[++i]);
        else {
            usage();
            return Usage;
        }
    }
    const bool put = action == QLatin1String("put");
    const bool removeOnly = action == QLatin1String("remove");
    if ((action != QLatin1String("get") && !put && !removeOnly) || config.isEmpty()
        || (put ? file.isEmpty() : dest.isEmpty())) {
        usage();
        return Usage;
    }
    g_parent = ::getppid();
    struct sigaction stop {};
    stop.sa_handler = onStop;
    ::sigaction(SIGTERM, &stop, nullptr);
    ::sigaction(SIGINT, &stop, nullptr);
    ssh_init();
    int code = Done;
    try {
        const Settings s = readSettings(config, put);
        code = put ? send(s, file, ledger, scope, config) : fetch(s, dest, config, ledger, scope, removeOnly);
    } catch (const Failure &f) {
        say(QString::fromStdString(f.what()));
        code = f.code;
    } catch (const std::exception &e) {
        say(QString::fromStdString(e.what()));
        code = Usage;
    }
    ssh_finalize();
    return code;
}
