#include "plugins/plugin_put_dir/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "platform/ledger/intentledger.h"
#include "platform/ui/messagedlgsv.h"
#include "platform/win/atomicwrite.h"
#include "platform/win/fileops.h"
#include "platform/win/systemerror.h"
#include "plugins/common/deliveryintents.h"
#include "plugins/common/folderpanel.h"
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_put_dir/plugin_put_dirdm.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plugin_put_dir {

namespace {
const QString kDestinationFolder = QStringLiteral("DESTINATION_FOLDER");

// Whether target is a copy this step made of source: a copy keeps the
// file's size, change time and content.
bool sameCopy(const QString &source, const QString &target)
{
    const win::FileState a = win::fileState(source);
    const win::FileState b = win::fileState(target);
    if (!a.regular || !b.regular || a.size != b.size || a.mtimeNs != b.mtimeNs)
        return false;
    QFile x(source);
    QFile y(target);
    if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly))
        return false;
    while (!x.atEnd()) {
        const QByteArray chunk = x.read(1 << 16);
        if (chunk.isEmpty() || y.read(chunk.size()) != chunk)
            return false;
    }
    return y.atEnd();
}

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// The hidden name a file is written under beside its final name
// (".<name>.<8 hex digits>.part"), within the length a name may have.
QString tempNameFor(const QString &name)
{
    quint32 random = 0;
    if (::getrandom(&random, sizeof random, 0) != ssize_t(sizeof random))
        random = quint32(win::nowNs());
    const QString tail = QStringLiteral(".%1.part").arg(random, 8, 16, QLatin1Char('0'));
    QString head = name;
    while (!head.isEmpty() && native(QLatin1Char('.') + head + tail).size() > 255)
        head.chop(1);
    return QLatin1Char('.') + head + tail;
}

// Whether the receiver's folder shows the temporary file as a regular file
// of its own (a link or anything else at that name is no copy of ours).
TDeliveryIntents::Found tempFound(const QString &temp, QString *why)
{
    const QFileInfo info(temp);
    const int dir = ::open(native(info.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *why = QStringLiteral("mappen %1 kan inte läsas: %2")
                   .arg(win::escapedName(info.path()), win::systemErrorText(errno));
        return TDeliveryIntents::Found::Unknown;
    }
    struct stat st {};
    const int rc = ::fstatat(dir, native(info.fileName()).constData(), &st, AT_SYMLINK_NOFOLLOW);
    const int err = errno;
    ::close(dir);
    if (rc == 0 && S_ISREG(st.st_mode))
        return TDeliveryIntents::Found::Present;
    if (rc != 0 && err == ENOENT)
        return TDeliveryIntents::Found::Absent;
    *why = rc == 0
        ? QStringLiteral("%1 är ingen vanlig fil").arg(win::escapedName(temp))
        : QStringLiteral("kan inte se om %1 finns: %2").arg(win::escapedName(temp), win::systemErrorText(err));
    return TDeliveryIntents::Found::Unknown;
}

// Removes the temporary file of a send that never reached its rename (a
// regular file only) and syncs the folder, so that it stays gone.
bool removeTemp(const QString &temp, QString *why)
{
    const QFileInfo info(temp);
    const QByteArray folder = native(info.path());
    const QByteArray name = native(info.fileName());
    const int dir = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    int err = 0;
    if (dir < 0)
        err = errno;
    else if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        err = errno == ENOENT ? 0 : errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (::unlinkat(dir, name.constData(), 0) != 0 && errno != ENOENT)
        err = errno;
    if (dir >= 0)
        ::close(dir);
    if (err == 0 && win::atomicwrite::syncFolder(folder.constData()))
        return true;
    *why =
        QStringLiteral("%1 kan inte tas bort: %2").arg(win::escapedName(temp), win::systemErrorText(err ? err : errno));
    return false;
}

// Writes source under temp, a new file made without following a link:
// the bytes the send recorded (hash and size), synced. Returns 0, or the
// errno value with why; a file it made is removed again. EEXIST: the name
// was taken (nothing was written).
int writeTemp(const QString &source, const QString &temp, const QString &hash, qint64 size, QString *why)
{
    const QString shown = win::escapedName(source);
    const int in = ::open(native(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (in < 0) {
        const int err = errno;
        *why = QStringLiteral("Kan inte läsa %1: %2").arg(shown, win::systemErrorText(err));
        return err;
    }
    const auto closeInput = qScopeGuard([in] { ::close(in); });
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("Kan inte kopiera %1: det är ingen vanlig fil").arg(shown);
        return EINVAL;
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    const QByteArray path = native(temp);
    const int out = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        *why = QStringLiteral("Kan inte skapa %1: %2").arg(win::escapedName(temp), win::systemErrorText(err));
        return err;
    }
    const auto fail = [&](int err, const QString &text) {
        ::close(out);
        ::unlink(path.constData());
        *why = text;
        return err;
    };
    const auto writeFailed = [&](int err) {
        return fail(err,
                    QStringLiteral("Kan inte skriva %1: %2").arg(win::escapedName(temp), win::systemErrorText(err)));
    };
    QCryptographicHash sha(QCryptographicHash::Sha256);
    qint64 total = 0;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            const int err = errno;
            return fail(err, QStringLiteral("Kan inte läsa %1: %2").arg(shown, win::systemErrorText(err)));
        }
        if (r == 0)
            break;
        if (!win::atomicwrite::writeAll(out, buf, std::size_t(r)))
            return writeFailed(errno);
        sha.addData(QByteArrayView(buf, r));
        total += r;
    }
    // Only what the send recorded goes out: a file changed since is sent by
    // a later run.
    if (total != size || QString::fromLatin1(sha.result().toHex()) != hash)
        return fail(EAGAIN, QStringLiteral("Filen %1 ändrades medan den skickades; den lämnas kvar").arg(shown));
    ::fchmod(out, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0)
        return writeFailed(errno);
    if (::close(out) != 0) {
        const int err = errno;
        ::unlink(path.constData());
        *why = QStringLiteral("Kan inte skriva %1: %2").arg(win::escapedName(temp), win::systemErrorText(err));
        return err;
    }
    return 0;
}

// A ledger failure is said once per run.
QString ledgerText(const std::exception &e)
{
    const auto *failure = dynamic_cast<const ELedgerFailure *>(&e);
    return failure && failure->repeated() ? QString() : messageOf(e);
}
} // namespace

TVisualPlugin::TVisualPlugin()
    : TVisualStepPlugin(ModuleTitle(), std::make_unique<Tplugin_put_dirDM>()),
      m_startNs(win::nowNs())
{
    setWindowTitle(QStringLiteral("Inställningar för ZNX import"));
    m_panel = TFolderPanel::Embed(this, QStringLiteral("Inställningar för transformationen"),
                                  QStringLiteral("Mapp att placera filer i "), QStringLiteral("Mapp"),
                                  &Settings().CDSSettings, kDestinationFolder);
    m_panel->OnBrowse = [this] {
        ActionManager1Execute();
        TestConnectionExecute();
    };
}

TVisualPlugin::~TVisualPlugin() = default;

QString TVisualPlugin::destinationFolder() const { return Settings().FieldText(kDestinationFolder); }

bool TVisualPlugin::PutFile(const QString &Files) noexcept
{
    error.clear();
    // What the settle of this very file said stays with its send.
    if (m_settled != Files)
        ClearNotices();
    m_settled.clear();
    try {
        QString folder = destinationFolder();
        // No folder configured: never the current or the root folder.
        if (folder.trimmed().isEmpty()) {
            error = QStringLiteral("Ingen mapp att lämna filer i är angiven");
            return false;
        }
        if (!QDir().mkpath(folder)) {
            error = QStringLiteral("Kunde inte skapa mappen ") + win::escapedName(folder);
            return false;
        }
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        if (!m_cleaned) {
            m_cleaned = true;
            const QStringList removed = win::removeStaleTransfers(folder, m_startNs);
            if (!removed.isEmpty())
                AddNotice(level::Warning,
                          QStringLiteral("Ofullständiga kopior från en avbruten körning togs bort i %1: %2")
                              .arg(win::escapedName(folder), win::escapedName(removed.join(QStringLiteral(", ")))));
        }
        const QString target = folder + QFileInfo(Files).fileName();
        // Delivered by a run that stopped between the copy and the move to
        // the sent folder: not delivered a second time.
        if (sameCopy(Files, target)) {
            AddNotice(level::Warning,
                      QStringLiteral("Filen %1 ligger redan oförändrad i %2 från en avbruten körning; den lämnas inte "
                                     "en gång till")
                          .arg(win::escapedName(QFileInfo(Files).fileName()), win::escapedName(folder)));
            return true;
        }
        return deliver(Files, folder, target);
    } catch (const std::exception &e) {
        error = ledgerText(e);
    } catch (...) {
        error = QStringLiteral("Okänt fel vid sändning");
    }
    return false;
}

bool TVisualPlugin::deliver(const QString &file, const QString &folder, const QString &target)
{
    TDeliveryIntents intents(LedgerFile(), LedgerScope(), folder);
    const QString name = QFileInfo(file).fileName();
    TDeliveryIntents::Delivery d;
    for (int attempt = 0;; ++attempt) {
        // Recorded before the temporary file is made: a run that dies from
        // here on leaves what the next run settles.
        d = intents.begin(file, target, folder + tempNameFor(name));
        const int err = writeTemp(file, d.temp, d.hash, d.size, &error);
        if (err == EEXIST && attempt < 3)
            continue;
        if (err == 0)
            break;
        // Nothing took the final name: the record goes (a close lost is
        // settled from the stage it names).
        try {
            intents.drop(d);
        } catch (const std::exception &) {
        }
        return false;
    }
    // Whether this is recorded cannot be told when it raises: the
    // temporary file then stays for the next run's settle.
    intents.advance(d, TDeliveryIntents::Placing);
    if (::rename(native(d.temp).constData(), native(target).constData()) != 0) {
        const int err = errno;
        error = QStringLiteral("Kan inte byta namn på %1 till %2: %3")
                    .arg(win::escapedName(d.temp), win::escapedName(target), win::systemErrorText(err));
        unplace(intents, d);
        return false;
    }
    // Not synced on its own: a record of it lost with a power cut is
    // settled from the temporary file, which is gone.
    try {
        intents.note(d, TDeliveryIntents::Placed);
    } catch (const std::exception &e) {
        const QString text = ledgerText(e);
        if (!text.isEmpty())
            AddNotice(level::Warning, text);
    }
    QString why;
    if (!win::syncFolder(folder, false, &why))
        AddNotice(level::Error,
                  QStringLiteral("Filen %1 lämnades i %2, men mappen kunde inte sparas på disk: %3")
                      .arg(win::escapedName(name), win::escapedName(folder), why));
    return true;
}

void TVisualPlugin::unplace(TDeliveryIntents &intents, TDeliveryIntents::Delivery &d)
{
    // Only a temporary file still there was not renamed; one that is gone
    // is left to the next run's settle (a rename may fail after it was
    // done on a network share).
    QString why;
    if (tempFound(d.temp, &why) != TDeliveryIntents::Found::Present)
        return;
    try {
        intents.advance(d, TDeliveryIntents::Writing);
    } catch (const std::exception &) {
        return; // the temporary file stays: sent again by the next run
    }
    if (removeTemp(d.temp, &why)) {
        try {
            intents.drop(d);
        } catch (const std::exception &) {
        }
    }
}

int TVisualPlugin::WasSentBefore(const QString &file)
{
    ClearNotices();
    error.clear();
    m_settled = file;
    const QString name = QFileInfo(file).fileName();
    QString receiver = destinationFolder();
    try {
        TDeliveryIntents intents(LedgerFile(), LedgerScope(), receiver);
        const TDeliveryIntents::Settled settled = intents.settle(file, tempFound, removeTemp);
        if (settled.open)
            receiver = settled.open->receiver;
        switch (settled.verdict) {
        case TDeliveryIntents::Settled::Sent: return 1;
        case TDeliveryIntents::Settled::CannotTell:
            AddNotice(level::Error,
                      QStringLiteral("Sändningen av filen %1 till %2 i en körning som avbröts kan inte avgöras: %3; "
                                     "den skickas inte förrän den har kontrollerats")
                          .arg(win::escapedName(name), win::escapedName(receiver), settled.why));
            return -1;
        case TDeliveryIntents::Settled::NotSent:
            if (!settled.why.isEmpty())
                AddNotice(level::Warning,
                          QStringLiteral("Den ofullständiga kopian av filen %1 från en avbruten körning finns kvar: %2")
                              .arg(win::escapedName(name), settled.why));
            return 0;
        }
    } catch (const std::exception &e) {
        const QString text = ledgerText(e);
        if (!text.isEmpty())
            AddNotice(level::Error,
                      QStringLiteral("Sändningen av filen %1 till %2 kan inte avgöras: %3")
                          .arg(win::escapedName(name), win::escapedName(receiver), text));
    }
    // Cannot tell: the file waits.
    return -1;
}

void TVisualPlugin::Sent(const QString &file)
{
    try {
        TDeliveryIntents(LedgerFile(), LedgerScope(), destinationFolder()).sent(file);
    } catch (const std::exception &e) {
        // The record stays; it names a file no longer in the send folder.
        WriteLog(messageOf(e));
    }
}

void TVisualPlugin::ActionManager1Execute() { m_panel->BrowseFolder(); }

void TVisualPlugin::TestConnectionExecute()
{
    try {
        const QString folder = destinationFolder();
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            MessageDlgSv(QStringLiteral("Mappen finns"), ui::MsgDlgType::Information, ui::MsgDlgBtn::OK);
        else
            MessageDlgSv(QStringLiteral("Anslutning misslyckades : ") + QStringLiteral("Mappen finns inte"),
                         ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    } catch (...) {
        WriteLog(QStringLiteral("Kontrollen av mappen avbröts: ") + messageOf(std::current_exception()));
    }
}

void TVisualPlugin::SettingsChanged() { m_panel->Refresh(); }

} // namespace plugin_put_dir

KVL_PLUGIN_MODULE(plugin_put_dir::TVisualPlugin)
