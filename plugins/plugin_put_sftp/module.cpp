/*
 * Hands the SFTP send plug-in class to the shared module macro.
 */
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_put_sftp/visualplugin.h"

KVL_PLUGIN_MODULE(plugin_put_sftp::TVisualPlugin)
