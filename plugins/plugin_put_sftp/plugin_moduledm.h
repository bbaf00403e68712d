#pragma once
// Settings of the SFTP send module: the plugin_put_sftp section that
// sftprelay reads.
#include "plugins/common/sftpsettingsdm.h"

class Tplugin_ModuleDM : public TSftpSettingsDM {
public:
    Tplugin_ModuleDM();

    // Raises "Not yet implemented".
    QString getWorkingDirectory() const;

protected:
    // Every field empty, then PROTOCOL 0, PORT 22, ISSENDCONFIG 1.
    void SetDefaults() override;
};
