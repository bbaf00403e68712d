#pragma once
// Passwords at rest. A stored password is "enc1:" followed by the base64 of
// a random nonce and the secret-box (XSalsa20-Poly1305) ciphertext of the
// password's UTF-8 bytes, under a random 32-byte key that lives in a key file
// readable by its owner only (mode 0600), created on first use. No key is
// built into the program. A stored text without the prefix is a plain
// password from an older or hand-written file: it is read as it stands.
// A key file that others may read is reported and set back to 0600.
#include "platform/win/exception.h"

#include <QByteArray>
#include <QString>
#include <array>

// A protected value that cannot be opened (wrong key, damaged text) or a key
// file that cannot be read or made.
class ESecretStoreError : public Exception {
public:
    using Exception::Exception;
};

class TSecretStore {
public:
    // The key file; the key is read (or made) on the first protect/unprotect.
    explicit TSecretStore(const QString &keyFile);
    ~TSecretStore();
    TSecretStore(const TSecretStore &) = delete;
    TSecretStore &operator=(const TSecretStore &) = delete;

    // The key file of the machine: "secret.key" in the program's folder under
    // the common application-data folder.
    static QString DefaultKeyFile();
    // Kvarnlink's key file as seen from outside the program (plug-in modules,
    // sftprelay), where the company and application folder names are not set.
    // The same file as DefaultKeyFile() in the program.
    static QString HostKeyFile();
    // The store over DefaultKeyFile(), for the whole run.
    static TSecretStore &Default();

    const QString &KeyFile() const { return m_keyFile; }
    // True when this store made the key file (there was none): passwords
    // protected before cannot be opened with the new key.
    bool KeyWasMade() const { return m_keyMade; }
    // The report of a new key met by protected passwords.
    static QString NewKeyText();

    // True when the text carries the protection prefix.
    static bool IsProtected(const QString &stored);
    // The stored form of a password; an empty password stays empty. A fresh
    // nonce every call, so two calls give different texts.
    QString Protect(const QString &plain);
    // The password of a stored text: a protected text is opened (raises
    // ESecretStoreError when that fails), any other text is returned as it is.
    QString Unprotect(const QString &stored);

private:
    void ensureKey();

    QString m_keyFile;
    std::array<unsigned char, 32> m_key{};
    bool m_haveKey = false;
    bool m_keyMade = false;
};
