/*
 * Checks that TSecretStore turns passwords into text marked "enc1:" and back, using a key kept in
 * a file. A store is tied to the path of its key file and makes the key when it is first needed,
 * while unmarked text passes through without one. Stores over the same path share the key, which
 * lets a second store play the part of a later run. Text that can't be opened raises
 * ESecretStoreError instead of giving a wrong password.
 */
#include "foundation/secretstore.h"
#include "testenv.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Nothing here makes the folder "sub", so the first use of the key has to create the folder as
// well as the file.
QString freshKeyFile() { return kvltest::makeTempDir(QStringLiteral("key")) + QStringLiteral("/sub/secret.key"); }

TEST(SecretStore, RoundTripOfProtectedPasswords)
{
    TSecretStore store(freshKeyFile());
    for (const QString &plain :
         {QStringLiteral("hemligt"), QStringLiteral("å;ä=ö\\\"x y"), QString(200, QChar(u'z'))}) {
        const QString stored = store.Protect(plain);
        EXPECT_TRUE(stored.startsWith(QStringLiteral("enc1:"))) << stored.toStdString();
        EXPECT_FALSE(stored.contains(plain));
        EXPECT_EQ(store.Unprotect(stored), plain);
    }
    // A fresh nonce each time.
    EXPECT_NE(store.Protect(QStringLiteral("a")), store.Protect(QStringLiteral("a")));
    // An empty password stays empty and gets no mark.
    EXPECT_EQ(store.Protect(QString()), QString());
}

TEST(SecretStore, PlainTextIsReadAsItStands)
{
    TSecretStore store(freshKeyFile());
    EXPECT_EQ(store.Unprotect(QStringLiteral("plain pw")), QStringLiteral("plain pw"));
    EXPECT_FALSE(TSecretStore::IsProtected(QStringLiteral("plain pw")));
    // Reading plain text needs no key.
    EXPECT_FALSE(QFileInfo::exists(store.KeyFile()));
}

TEST(SecretStore, KeyFileIsCreatedOnFirstUseOwnerOnlyAndShared)
{
    const QString keyFile = freshKeyFile();
    QString stored;
    {
        TSecretStore store(keyFile);
        // Constructing a store leaves the disk alone; the key is made by Protect.
        EXPECT_FALSE(QFileInfo::exists(keyFile));
        stored = store.Protect(QStringLiteral("pw"));
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    // The mask leaves only the permission bits, without the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    // Another store (another run) over the same key file opens it.
    TSecretStore again(keyFile);
    EXPECT_EQ(again.Unprotect(stored), QStringLiteral("pw"));
}

TEST(SecretStore, WrongKeyOrDamagedTextRaises)
{
    TSecretStore one(freshKeyFile());
    TSecretStore other(freshKeyFile());
    const QString stored = one.Protect(QStringLiteral("pw"));
    EXPECT_THROW(other.Unprotect(stored), ESecretStoreError);
    QString damaged = stored;
    // Puts in an A, or a B where an A already stood, so the text is changed whatever the character
    // was.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == QChar(u'A') ? QChar(u'B') : QChar(u'A');
    EXPECT_THROW(one.Unprotect(damaged), ESecretStoreError);
    EXPECT_THROW(one.Unprotect(QStringLiteral("enc1:!!")), ESecretStoreError);
    // The mark alone makes the text protected, so an empty rest is an error and not an empty
    // password.
    EXPECT_THROW(one.Unprotect(QStringLiteral("enc1:")), ESecretStoreError);
}

TEST(SecretStore, ShortKeyFileIsRefused)
{
    const QString keyFile = freshKeyFile();
    // Five bytes where a key has 32.
    kvltest::writeFile(keyFile, QByteArray("short"));
    TSecretStore store(keyFile);
    EXPECT_THROW(store.Protect(QStringLiteral("pw")), ESecretStoreError);
}

} // namespace

namespace {

TEST(SecretStore, KeyOpenToOthersIsSetPrivateAndANewKeyIsKnown)
{
    const QString keyFile = freshKeyFile();
    QString stored;
    {
        TSecretStore maker(keyFile);
        stored = maker.Protect(QStringLiteral("pw"));
        EXPECT_TRUE(maker.KeyWasMade());
    }
    ::chmod(QFile::encodeName(keyFile).constData(), 0644);
    TSecretStore reader(keyFile);
    // Opening the text with the loosened key file still works and sets its mode back to 0600, as
    // checked below.
    EXPECT_EQ(reader.Unprotect(stored), QStringLiteral("pw"));
    EXPECT_FALSE(reader.KeyWasMade());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Without the key file a new key is made, which cannot open the old text.
    QFile::remove(keyFile);
    TSecretStore fresh(keyFile);
    EXPECT_THROW(fresh.Unprotect(stored), ESecretStoreError);
    // The key is made even though Unprotect fails, so KeyWasMade lets a caller tell a lost key
    // from damaged text.
    EXPECT_TRUE(fresh.KeyWasMade());
}

} // namespace
