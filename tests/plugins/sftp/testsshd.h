#pragma once
// An OpenSSH sshd of the tests' own on 127.0.0.1: its own configuration,
// host key and free port, started by a test and stopped with it. Key logins
// are made as the user running the tests; password logins as a test account
// that is made when the tests run as root (otherwise they are skipped).
#include <QString>
#include <QStringList>

class TestSshd {
public:
    TestSshd() = default;
    ~TestSshd();
    TestSshd(const TestSshd &) = delete;
    TestSshd &operator=(const TestSshd &) = delete;

    // Starts the server; false with the reason in why() when it cannot run here.
    bool start();
    void stop();
    const QString &why() const { return m_why; }

    int port() const { return m_port; }
    // The host key's SHA256 fingerprint as OpenSSH shows it ("SHA256:...").
    const QString &fingerprint() const { return m_fingerprint; }
    // The host key as a known_hosts line for 127.0.0.1 and the port.
    QString knownHostsLine() const;

    // The user running the tests, who logs in with keyFile().
    QString keyUser() const;
    const QString &keyFile() const { return m_clientKey; }

    // The password account; empty when there is none (not root).
    const QString &passwordUser() const { return m_passwordUser; }
    const QString &password() const { return m_password; }

    // A fresh folder every account can use on the server side.
    QString makeRemoteFolder();

private:
    bool preparePasswordUser();

    QString m_dir;
    QString m_why;
    int m_port = 0;
    qint64 m_pid = -1;
    QString m_fingerprint;
    QString m_hostPub;
    QString m_clientKey;
    QString m_passwordUser;
    QString m_password;
    QStringList m_remoteFolders;
};
