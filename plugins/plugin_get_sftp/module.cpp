/*
 * Names the SFTP fetch class as the plug-in of this module.
 */
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_get_sftp/visualplugin.h"

KVL_PLUGIN_MODULE(plugin_get_sftp::TVisualPlugin)
