/*
 * Sets up the settings record of the FTP send module: the shared connection fields first, then
 * three text fields whose names the settings panel and the upload code use as keys.
 */
#include "plugins/plugin_put_netftp/plugin_put_netftpdm.h"

#include "platform/win/exception.h"

const QString Tplugin_put_netftpDM::FTP_SERVER_SEND_FOLDER = QStringLiteral("FTP_SERVER_SEND_FOLDER");
const QString Tplugin_put_netftpDM::FTP_SERVER_DEVICE = QStringLiteral("FTP_SERVER_DEVICE");
const QString Tplugin_put_netftpDM::FTP_SERVER_TRIGGER_ON_PUT = QStringLiteral("FTP_SERVER_TRIGGER_ON_PUT");

Tplugin_put_netftpDM::Tplugin_put_netftpDM() : TFtpSettingsDM(QStringLiteral("plugin_put_netftp"))
{
    AddConnectionFields();
    // Every field is added before CreateSettings, so a new one belongs above that call.
    CDSSettings.AddField(FTP_SERVER_SEND_FOLDER, ftString, 256);
    CDSSettings.AddField(FTP_SERVER_DEVICE, ftString, 255);
    CDSSettings.AddField(FTP_SERVER_TRIGGER_ON_PUT, ftString, 255);
    CreateSettings();
}

QString Tplugin_put_netftpDM::getWorkingDirectory() const { throw Exception(QStringLiteral("Not yet implemented")); }

void Tplugin_put_netftpDM::TransformTextFileToXMLFile(const QString &, const QString &)
{
    throw Exception(QStringLiteral("Not yet implemented"));
}
