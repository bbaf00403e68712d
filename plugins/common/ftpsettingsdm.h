#pragma once
// The settings data module of the two FTP modules: the connection fields
// they share, the password kept protected in plugins.ini, and the working
// directory that downloads go to.
//
// The password field holds the plain password while the settings are in
// memory (the panel shows and edits it, the FTP module logs in with it). In
// plugins.ini it is "enc1:..." (foundation/secretstore). A plain value in an
// older file is read as the password and written protected at the next save.
// An unchanged password is written back in the very form it was read, and a
// protected value that cannot be opened is never replaced by nothing.
#include "plugins/common/pluginsettingsdm.h"

#include <QString>

#include <memory>

class TSecretStore;

class TFtpSettingsDM : public TPluginSettingsDM {
public:
    explicit TFtpSettingsDM(const QString &moduleTitle);
    ~TFtpSettingsDM() override;

    static const QString FTP_SERVER_HOSTNAME;
    static const QString FTP_SERVER_USERNAME;
    static const QString FTP_SERVER_PASSWORD;
    static const QString FTP_SERVER_USE_PASSIVE_MODE;
    static const QString FTP_SERVER_PORT;

    void LoadSettings() override;
    void SaveSettings() override;

    // The work folder with a trailing delimiter, the module title and a
    // delimiter. Raises when no work folder was given: downloads never go
    // to a folder below the root or the current folder.
    QString getWorkingDirectory() const;

    // The store that protects the password (tests give their own).
    void SetSecretStore(TSecretStore *store) { m_secrets = store; }

protected:
    // Adds the connection fields, in the panel's order.
    void AddConnectionFields();

private:
    TSecretStore &secrets() const;
    void openPassword();

    TSecretStore *m_secrets = nullptr;
    mutable std::unique_ptr<TSecretStore> m_own;
    // The protected text read from the file, and what it opened to.
    QString m_stored;
    QString m_plain;
    bool m_opened = false;
};
