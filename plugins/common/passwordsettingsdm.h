#pragma once
// The settings data module of the modules that log in somewhere: one field
// of the record holds a password, kept protected in plugins.ini ("enc1:...",
// foundation/secretstore, under Kvarnlink's machine key) and plain in memory
// while the settings are loaded (the panel shows and edits it, the module
// logs in with it).
//
// A plain value in an older file is read as the password and written
// protected at the next save. An unchanged password is written back in the
// very form it was read, and a protected value that cannot be opened is
// never replaced by nothing (nor used to log in: the field is empty).
#include "plugins/common/pluginsettingsdm.h"

#include <QString>
#include <memory>

class TSecretStore;

class TPasswordSettingsDM : public TPluginSettingsDM {
public:
    TPasswordSettingsDM(const QString &moduleTitle, const QString &passwordField);
    ~TPasswordSettingsDM() override;

    void LoadSettings() override;
    void SaveSettings() override;

    // The store that protects the password (tests give their own); by
    // default one over TSecretStore::HostKeyFile(): the module's copy of the
    // foundation does not know the program's folder names.
    void SetSecretStore(TSecretStore *store) { m_secrets = store; }

private:
    TSecretStore &secrets();

    QString m_passwordField;
    TSecretStore *m_secrets = nullptr;
    std::unique_ptr<TSecretStore> m_own;
    // The protected text read from (or last written to) the file, and what
    // it opened to.
    QString m_stored;
    QString m_plain;
    bool m_opened = false;
};
