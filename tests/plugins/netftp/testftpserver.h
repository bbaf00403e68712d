#pragma once
// Our FTP server for the tests (ftpserver.py over pyftpdlib), started on
// 127.0.0.1 and a free port with a fresh home folder, stopped when the
// object goes.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

class TestFtpServer {
public:
    static inline const QString User = QStringLiteral("kvl");
    static inline const QString Password =
        QStringLiteral("Hemligt lösen 42! Längre än fyrtio tecken, så att inget kapas");

    TestFtpServer();
    ~TestFtpServer();

    // Starts the server; false (and why) when it did not come up.
    bool start(QString *why = nullptr);
    void stop();

    int port() const { return m_port; }
    QString home() const { return m_home; }
    // A file (or folder, ending "/") below the home folder.
    QString path(const QString &relative) const { return m_home + QLatin1Char('/') + relative; }
    void put(const QString &relative, const QByteArray &content) const;
    // Behaviour switches: nlst.txt (a listing of raw names) and
    // nlst-error.txt (a reply in place of a listing).
    void setControl(const QString &name, const QByteArray &content) const;
    void clearControl(const QString &name) const;
    // Every command received so far, as sent (the login included).
    QStringList commands() const;
    QByteArray commandLog() const;
    int count(const QString &commandPrefix) const;

private:
    std::unique_ptr<QProcess> m_process;
    QString m_root;
    QString m_home;
    QString m_control;
    QString m_log;
    int m_port = 0;
};

// A port on 127.0.0.1 that nothing listens on.
int closedPort();
