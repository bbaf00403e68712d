#include "plugins/plugin_put_dir/plugin_put_dirdm.h"

#include <stdexcept>

Tplugin_put_dirDM::Tplugin_put_dirDM()
    : TPluginSettingsDM(QStringLiteral("plugin_put_dir"))
{
    CDSSettings.AddField(QStringLiteral("DESTINATION_FOLDER"), ftString, 1024);
    CreateSettings();
}

QString Tplugin_put_dirDM::getWorkingDirectory() const
{
    throw std::runtime_error("Not yet implemented");
}
