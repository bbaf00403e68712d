#pragma once
// The settings data module of the two SFTP modules: the fields our transfer
// program sftprelay reads from the step's plugins.ini, with the password
// kept protected there ("enc1:...", foundation/secretstore, under
// Kvarnlink's machine key, which sftprelay reads too). In memory the field
// holds the plain password for the panel. A plain value in an older file is
// still read (and sftprelay takes it as it stands); it is written protected
// at the next save. An unchanged password is written back as it was read,
// and a protected value that cannot be opened is never replaced by nothing.
#include "plugins/common/pluginsettingsdm.h"

#include <QString>
#include <memory>

class TSecretStore;

class TSftpSettingsDM : public TPluginSettingsDM {
public:
    explicit TSftpSettingsDM(const QString &moduleTitle);
    ~TSftpSettingsDM() override;

    void LoadSettings() override;
    void SaveSettings() override;

    // Kvarnlink's machine key file (the same whichever program asks).
    static QString KeyFile();
    // The store that protects the password (tests give their own).
    void SetSecretStore(TSecretStore *store) { m_secrets = store; }

protected:
    // The fields both modules have, in the order of the settings table.
    void AddCommonFields();

private:
    TSecretStore &secrets();

    TSecretStore *m_secrets = nullptr;
    std::unique_ptr<TSecretStore> m_own;
    QString m_stored;
    QString m_plain;
    bool m_opened = false;
};
