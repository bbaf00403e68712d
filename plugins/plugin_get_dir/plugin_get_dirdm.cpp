#include "plugins/plugin_get_dir/plugin_get_dirdm.h"

Tplugin_get_dirDM::Tplugin_get_dirDM()
    : TPluginSettingsDM(QStringLiteral("plugin_get_dir"))
{
    CDSSettings.AddField(QStringLiteral("SOURCE_FOLDER"), ftString, 1024);
    CreateSettings();
}

void Tplugin_get_dirDM::TransformTextFileToXMLFile(const QString &, const QString &)
{
}
