/*
 * Builds the SFTP send settings from the common fields plus FINGER_PRINT, and supplies their
 * default values.
 */
#include "plugins/plugin_put_sftp/plugin_moduledm.h"

#include "platform/win/exception.h"

Tplugin_ModuleDM::Tplugin_ModuleDM() : TSftpSettingsDM(QStringLiteral("plugin_put_sftp"))
{
    AddCommonFields();
    CDSSettings.AddField(QStringLiteral("FINGER_PRINT"), ftString, 256);
    CreateSettings();
}

void Tplugin_ModuleDM::SetDefaults()
{
    // Clearing must come first, or it would wipe the three values set below; looping by index also
    // covers fields added later.
    for (int i = 0; i < CDSSettings.FieldCount(); ++i)
        CDSSettings.Fields(i)->Clear();
    CDSSettings.FieldByName(QStringLiteral("PROTOCOL"))->SetAsInteger(0);
    CDSSettings.FieldByName(QStringLiteral("PORT"))->SetAsInteger(22);
    CDSSettings.FieldByName(QStringLiteral("ISSENDCONFIG"))->SetAsInteger(1);
}

QString Tplugin_ModuleDM::getWorkingDirectory() const { throw Exception(QStringLiteral("Not yet implemented")); }
