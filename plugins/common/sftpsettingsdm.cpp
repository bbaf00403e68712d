/*
 * Names the settings fields the SFTP modules share and tells the password base class which of them
 * to protect. AddCommonFields only declares fields; a subclass calls it, adds its own and then
 * opens the record with CreateSettings.
 */
#include "plugins/common/sftpsettingsdm.h"

#include "foundation/secretstore.h"

namespace {
// One constant for both the base class and AddField, so the field that LoadSettings looks up is
// the one declared.
const QString kPassword = QStringLiteral("PASSWORD");
}

TSftpSettingsDM::TSftpSettingsDM(const QString &moduleTitle) : TPasswordSettingsDM(moduleTitle, kPassword) {}

TSftpSettingsDM::~TSftpSettingsDM() = default;

void TSftpSettingsDM::AddCommonFields()
{
    CDSSettings.AddField(QStringLiteral("DESTINATION_FOLDER"), ftString, 1024);
    CDSSettings.AddField(QStringLiteral("ShellExecution"), ftString, 1024);
    CDSSettings.AddField(QStringLiteral("ShellParams"), ftString, 1024);
    CDSSettings.AddField(QStringLiteral("PROTOCOL"), ftInteger);
    CDSSettings.AddField(QStringLiteral("HOSTNAME"), ftString, 255);
    CDSSettings.AddField(QStringLiteral("USERNAME"), ftString, 255);
    // No width: the protected form is longer than the password.
    CDSSettings.AddField(kPassword, ftString, 0);
    CDSSettings.AddField(QStringLiteral("PORT"), ftInteger);
    CDSSettings.AddField(QStringLiteral("KEY_FILE"), ftString, 255);
    CDSSettings.AddField(QStringLiteral("FOLDER"), ftString, 255);
    CDSSettings.AddField(QStringLiteral("ISSENDCONFIG"), ftInteger);
}

// The same path TPasswordSettingsDM uses for its default store, so both work with one key.
QString TSftpSettingsDM::KeyFile() { return TSecretStore::HostKeyFile(); }
