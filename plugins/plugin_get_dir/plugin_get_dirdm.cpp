/*
 * Declares the settings of the folder fetch step, a source folder and a settle time; only the
 * settle time is given a default here.
 */
#include "plugins/plugin_get_dir/plugin_get_dirdm.h"

Tplugin_get_dirDM::Tplugin_get_dirDM() : TPluginSettingsDM(QStringLiteral("plugin_get_dir"))
{
    CDSSettings.AddField(QStringLiteral("SOURCE_FOLDER"), ftString, 1024);
    CDSSettings.AddField(QStringLiteral("SETTLE_TIME_MS"), ftInteger);
    CreateSettings();
}

void Tplugin_get_dirDM::SetDefaults()
{
    CDSSettings.FieldByName(QStringLiteral("SETTLE_TIME_MS"))->SetAsInteger(DefaultSettleTimeMs);
}

void Tplugin_get_dirDM::TransformTextFileToXMLFile(const QString &, const QString &) {}
