/*
 * Turns passwords into stored text and back with libsodium's secret box. Protect and Unprotect
 * both go through ensureKey, which on first need starts the library, then reads the key file or
 * makes it and reads it back, and keeps the key in the object until the destructor wipes it. Texts
 * that need no key, an empty password or a stored text without the prefix, return before the key
 * file is touched. Failures are raised as ESecretStoreError.
 */
#include "foundation/secretstore.h"

#include "foundation/log4u.h"
#include "foundation/winutil.h"
#include "platform/win/safefile.h"
#include "platform/win/systemerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The prefix is part of the stored format: with another one, values already stored would be
// returned as plain passwords.
const QString kPrefix = QStringLiteral("enc1:");

void initSodium()
{
    // The static makes the call run once and keeps its result. sodium_init gives 1 when the
    // library is already initialised, so only a negative result is a failure.
    static const int rc = sodium_init();
    if (rc < 0)
        throw ESecretStoreError(QStringLiteral("The crypto library could not be initialised"));
}

QString sysError(const QString &what, const QString &file)
{
    // Reads errno at this point, so call it before anything else can overwrite the failed call's
    // code.
    return QStringLiteral("%1 %2: %3").arg(what, file, win::systemErrorText(errno));
}

// Reads exactly n bytes of the file into the buffer; false on failure or end
// of file.
bool readAll(int fd, unsigned char *buffer, size_t n)
{
    size_t done = 0;
    while (done < n) {
        // read() may deliver less than was asked for, so each round goes on behind the bytes
        // already received.
        const ssize_t got = ::read(fd, buffer + done, n - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

// Reads exactly 32 bytes of key from an existing key file; false when the
// file does not exist.
bool readKey(const QString &file, std::array<unsigned char, 32> &key)
{
    const QByteArray path = QFile::encodeName(file);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file lets ensureKey make a new key. Any other failure to open raises, so
        // a key that exists but cannot be read is not taken for absent.
        if (errno == ENOENT)
            return false;
        throw ESecretStoreError(sysError(QStringLiteral("Cannot open key file"), file));
    }
    struct stat st {};
    // The checks use the open descriptor, so they concern the very file that is read. A size other
    // than 32 bytes is refused before reading.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == qint64(key.size())
        && readAll(fd, key.data(), key.size());
    // Any group or other bit counts: mode 0644 leaves 0044 and is mended, 0600 leaves 0. The key
    // is used even when the mode cannot be changed.
    if (ok && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        const bool mended = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
        AppLogger()->LogWarn(
            QStringLiteral("Key file %1 was open to other users (mode %2)%3")
                .arg(file, QString::number(st.st_mode & 0777, 8),
                     mended ? QStringLiteral("; set to 0600") : QStringLiteral("; it could not be set to 0600")));
    }
    ::close(fd);
    if (!ok) {
        // A read that broke off may have left part of the key in the caller's buffer.
        sodium_memzero(key.data(), key.size());
        throw ESecretStoreError(QStringLiteral("Key file is not a valid key: %1").arg(file));
    }
    return true;
}

// Makes a new key file: written in full to a private temporary file, then
// given its name only where there is none, so that no reader ever sees half
// a key and two processes that start at once end up with the same key.
void createKey(const QString &file)
{
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath()))
        throw ESecretStoreError(QStringLiteral("Cannot create the folder of key file %1").arg(file));
    win::AtomicFile temp;
    // The temporary file lies in the key file's own folder, so naming it stays within one file
    // system.
    if (!temp.create(info.absolutePath(), {info.fileName() + QLatin1Char('.'), QString(), 0600}))
        throw ESecretStoreError(sysError(QStringLiteral("Cannot create key file"), file));
    std::array<unsigned char, 32> key{};
    randombytes_buf(key.data(), key.size());
    // fchmod sets the mode exactly, whatever the process's umask removed at creation.
    bool ok = ::fchmod(temp.handle(), S_IRUSR | S_IWUSR) == 0
        && temp.write(reinterpret_cast<const char *>(key.data()), qsizetype(key.size()));
    sodium_memzero(key.data(), key.size());
    ok = ok && temp.close();
    if (!ok)
        throw ESecretStoreError(sysError(QStringLiteral("Cannot write key file"), file));
    // A key that another process gave the name first is the one kept.
    if (!temp.moveTo(file, false) && errno != EEXIST)
        throw ESecretStoreError(sysError(QStringLiteral("Cannot create key file"), file));
}

} // namespace

TSecretStore::TSecretStore(const QString &keyFile) : m_keyFile(keyFile) {}

TSecretStore::~TSecretStore() { sodium_memzero(m_key.data(), m_key.size()); }

QString TSecretStore::DefaultKeyFile() { return GetProgramDataFolder(false) + QStringLiteral("secret.key"); }

QString TSecretStore::HostKeyFile()
{
    // The folder names are spelled out here, so a change to the names the program sets must be
    // repeated in this text.
    return GetCommonAppDataFolder() + QStringLiteral("Ostervall/Kvarnlink/secret.key");
}

TSecretStore &TSecretStore::Default()
{
    // The path is worked out at the first call and then stays, so the company and application
    // folder names must be set before it.
    static TSecretStore store(DefaultKeyFile());
    return store;
}

QString TSecretStore::NewKeyText() { return QStringLiteral("a new key was made; stored passwords cannot be read"); }

bool TSecretStore::IsProtected(const QString &stored) { return stored.startsWith(kPrefix); }

void TSecretStore::ensureKey()
{
    if (m_haveKey)
        return;
    initSodium();
    if (!readKey(m_keyFile, m_key)) {
        createKey(m_keyFile);
        m_keyMade = true;
        // The key is taken from the file, not from createKey, so a process that lost the race to
        // name its file uses the winner's key.
        if (!readKey(m_keyFile, m_key))
            throw ESecretStoreError(QStringLiteral("Key file could not be created: %1").arg(m_keyFile));
    }
    // Set only after a successful read; after an exception the next call tries again.
    m_haveKey = true;
}

QString TSecretStore::Protect(const QString &plain)
{
    if (plain.isEmpty())
        return QString();
    ensureKey();
    const QByteArray message = plain.toUtf8();
    // Layout: 24 bytes nonce, 16 bytes authentication tag, then the ciphertext, as long as the
    // message. An 8-byte password gives 48 bytes, 64 base64 characters and 69 with the prefix.
    QByteArray box(int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + message.size(), '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()), nonce,
                          m_key.data());
    return kPrefix + QString::fromLatin1(box.toBase64());
}

QString TSecretStore::Unprotect(const QString &stored)
{
    if (!IsProtected(stored))
        return stored;
    ensureKey();
    // With this option a foreign character fails the decoding instead of being skipped.
    const auto decoded =
        QByteArray::fromBase64Encoding(stored.mid(kPrefix.size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &box = decoded.decoded;
    const int overhead = int(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES);
    // This check also keeps the message size below from going negative; exactly 40 bytes would be
    // an empty message.
    if (!decoded || box.size() < overhead)
        throw ESecretStoreError(QStringLiteral("Stored password is damaged"));
    QByteArray message(box.size() - overhead, '\0');
    const auto *nonce = reinterpret_cast<const unsigned char *>(box.constData());
    // The tag is verified before anything is decrypted, so a wrong key and an altered text end in
    // the same error.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(message.data()),
                                   nonce + crypto_secretbox_NONCEBYTES,
                                   quint64(box.size()) - crypto_secretbox_NONCEBYTES, nonce, m_key.data())
        != 0)
        throw ESecretStoreError(QStringLiteral("Stored password cannot be opened with the key in %1").arg(m_keyFile));
    const QString result = QString::fromUtf8(message);
    sodium_memzero(message.data(), size_t(message.size()));
    return result;
}
