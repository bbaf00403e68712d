/*
 * Declares the columns of the SFTP fetch settings, gives starting values and holds ISSENDCONFIG at
 * 0 on load and on save, around the base class's own loading and saving.
 */
#include "plugins/plugin_get_sftp/plugin_get_sftpdm.h"

Tplugin_get_sftpDM::Tplugin_get_sftpDM() : TSftpSettingsDM(QStringLiteral("plugin_get_sftp"))
{
    AddCommonFields();
    CDSSettings.AddField(QStringLiteral("REMOVEFILES"), ftInteger);
    CDSSettings.AddField(QStringLiteral("LOCALDESTFOLDER"), ftString, 256);
    CDSSettings.AddField(QStringLiteral("FILEMASK"), ftString, 256);
    CDSSettings.AddField(QStringLiteral("FINGER_PRINT"), ftString, 256);
    CreateSettings();
}

// REMOVEFILES gets no value here: blank text counts as 0 in the plug-in's Delivered, which then
// removes nothing.
void Tplugin_get_sftpDM::SetDefaults()
{
    CDSSettings.FieldByName(QStringLiteral("PROTOCOL"))->SetAsInteger(0);
    CDSSettings.FieldByName(QStringLiteral("PORT"))->SetAsInteger(22);
    CDSSettings.FieldByName(QStringLiteral("ISSENDCONFIG"))->SetAsInteger(0);
    CDSSettings.FieldByName(QStringLiteral("FILEMASK"))->SetAsString(QStringLiteral("*.xml"));
    CDSSettings.FieldByName(QStringLiteral("FOLDER"))->SetAsString(QStringLiteral("."));
}

void Tplugin_get_sftpDM::LoadSettings()
{
    TSftpSettingsDM::LoadSettings();
    // A file that says otherwise does not make this a send configuration.
    if (CDSSettings.FieldByName(QStringLiteral("ISSENDCONFIG"))->AsInteger() != 0) {
        // Reached only for a non-zero flag: a loaded 1 becomes 0, while a record already at 0 is
        // not edited.
        CDSSettings.Edit();
        CDSSettings.FieldByName(QStringLiteral("ISSENDCONFIG"))->SetAsInteger(0);
        CDSSettings.Post();
    }
}

void Tplugin_get_sftpDM::SaveSettings()
{
    if (CDSSettings.Active() && !CDSSettings.IsEmpty()) {
        // A record already being edited or inserted keeps its pending changes, and the Post below
        // stores them together with the flag.
        if (CDSSettings.State() == dsBrowse)
            CDSSettings.Edit();
        CDSSettings.FieldByName(QStringLiteral("ISSENDCONFIG"))->SetAsInteger(0);
        CDSSettings.Post();
    }
    // Runs after the Post, so the record already holds the 0.
    TSftpSettingsDM::SaveSettings();
}

void Tplugin_get_sftpDM::TransformTextFileToXMLFile(const QString &, const QString &) {}
