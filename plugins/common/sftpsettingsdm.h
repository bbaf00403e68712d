#pragma once
// The settings data module of the two SFTP modules: the fields our transfer
// program sftprelay reads from the step's plugins.ini, with the password
// (PASSWORD) kept protected there as TPasswordSettingsDM keeps it, under
// Kvarnlink's machine key, which sftprelay reads too. A plain value in an
// older file is still read (and sftprelay takes it as it stands).
#include "plugins/common/passwordsettingsdm.h"

#include <QString>

class TSftpSettingsDM : public TPasswordSettingsDM {
public:
    explicit TSftpSettingsDM(const QString &moduleTitle);
    ~TSftpSettingsDM() override;

    // Kvarnlink's machine key file (the same whichever program asks).
    static QString KeyFile();

protected:
    // The fields both modules have, in the order of the settings table.
    void AddCommonFields();
};
