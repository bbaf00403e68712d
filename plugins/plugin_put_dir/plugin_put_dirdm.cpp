/*
 * Declares the single setting of the folder send module, its destination folder, and refuses to
 * give a working directory.
 */
#include "plugins/plugin_put_dir/plugin_put_dirdm.h"

#include "platform/win/exception.h"

Tplugin_put_dirDM::Tplugin_put_dirDM() : TPluginSettingsDM(QStringLiteral("plugin_put_dir"))
{
    CDSSettings.AddField(QStringLiteral("DESTINATION_FOLDER"), ftString, 1024);
    CreateSettings();
}

QString Tplugin_put_dirDM::getWorkingDirectory() const { throw Exception(QStringLiteral("Not yet implemented")); }
