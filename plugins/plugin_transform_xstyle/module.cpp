/*
 * Hands the XSL transform's plug-in class to the macro that sets up this module.
 */
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_transform_xstyle/visualplugin.h"

KVL_PLUGIN_MODULE(plugin_transform_xstyle::TVisualPlugin)
