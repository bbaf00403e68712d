#pragma once
// Settings of the FTP send module: the connection, the folder files are
// put in, a text put in front of each remote name, and the command sent
// after each upload. There are no defaults.
#include "plugins/common/ftpsettingsdm.h"

class Tplugin_put_netftpDM : public TFtpSettingsDM {
public:
    Tplugin_put_netftpDM();

    static const QString FTP_SERVER_SEND_FOLDER;
    static const QString FTP_SERVER_DEVICE;
    static const QString FTP_SERVER_TRIGGER_ON_PUT;

    // Not available for this module: both raise "Not yet implemented".
    QString getWorkingDirectory() const;
    void TransformTextFileToXMLFile(const QString &textfile, const QString &xmlfile);
};
