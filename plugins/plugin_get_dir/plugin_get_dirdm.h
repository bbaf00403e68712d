#pragma once
// Settings of the folder fetch module: the folder whose files are fetched.
#include "plugins/common/pluginsettingsdm.h"

class Tplugin_get_dirDM : public TPluginSettingsDM {
public:
    Tplugin_get_dirDM();

    // No transformation on fetch: kept for the shape all fetch modules share.
    void TransformTextFileToXMLFile(const QString &textfile, const QString &xmlfile);
};
