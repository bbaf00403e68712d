#pragma once
// Settings of the SFTP fetch module: the plugin_get_sftp section that
// sftprelay reads. ISSENDCONFIG is 0 whatever the file held.
#include "plugins/common/sftpsettingsdm.h"

class Tplugin_get_sftpDM : public TSftpSettingsDM {
public:
    Tplugin_get_sftpDM();

    void LoadSettings() override;
    void SaveSettings() override;

    // No transformation on fetch: kept for the shape all fetch modules share.
    void TransformTextFileToXMLFile(const QString &textfile, const QString &xmlfile);

protected:
    void SetDefaults() override;
};
