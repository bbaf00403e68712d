#pragma once
// Settings of the folder send module: the folder files are copied into.
#include "plugins/common/pluginsettingsdm.h"

class Tplugin_put_dirDM : public TPluginSettingsDM {
public:
    Tplugin_put_dirDM();

    // Not available for this module: raises "Not yet implemented".
    QString getWorkingDirectory() const;
};
