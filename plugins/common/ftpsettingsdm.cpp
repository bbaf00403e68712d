/*
 * Defines the names of the FTP connection fields and adds those fields to the settings record,
 * telling the password base class which of them holds the password.
 */
#include "plugins/common/ftpsettingsdm.h"

// Static objects in other source files must not read these during their own initialisation, as the
// order between files is not fixed.
const QString TFtpSettingsDM::FTP_SERVER_HOSTNAME = QStringLiteral("FTP_SERVER_HOSTNAME");
const QString TFtpSettingsDM::FTP_SERVER_USERNAME = QStringLiteral("FTP_SERVER_USERNAME");
const QString TFtpSettingsDM::FTP_SERVER_PASSWORD = QStringLiteral("FTP_SERVER_PASSWORD");
const QString TFtpSettingsDM::FTP_SERVER_USE_PASSIVE_MODE = QStringLiteral("FTP_SERVER_USE_PASSIVE_MODE");
const QString TFtpSettingsDM::FTP_SERVER_PORT = QStringLiteral("FTP_SERVER_PORT");

TFtpSettingsDM::TFtpSettingsDM(const QString &moduleTitle) : TPasswordSettingsDM(moduleTitle, FTP_SERVER_PASSWORD) {}

TFtpSettingsDM::~TFtpSettingsDM() = default;

// The constructor does not call this; a derived class must do so before the fields are used.
void TFtpSettingsDM::AddConnectionFields()
{
    CDSSettings.AddField(FTP_SERVER_HOSTNAME, ftString, 256);
    CDSSettings.AddField(FTP_SERVER_USERNAME, ftString, 255);
    // No width: a password is never cut (and its protected form is longer).
    CDSSettings.AddField(FTP_SERVER_PASSWORD, ftString, 0);
    CDSSettings.AddField(FTP_SERVER_USE_PASSIVE_MODE, ftBoolean);
    CDSSettings.AddField(FTP_SERVER_PORT, ftInteger);
}
