#pragma once
// Settings of the folder fetch module: the folder whose files are fetched
// and the settle time: a file is fetched only when its size and change time
// have stayed the same for that many milliseconds (default 1000), so a file
// still being written is left for the next run.
#include "plugins/common/pluginsettingsdm.h"

class Tplugin_get_dirDM : public TPluginSettingsDM {
public:
    Tplugin_get_dirDM();

    static constexpr int DefaultSettleTimeMs = 1000;

protected:
    void SetDefaults() override;

public:
    // No transformation on fetch: kept for the shape all fetch modules share.
    void TransformTextFileToXMLFile(const QString &textfile, const QString &xmlfile);
};
