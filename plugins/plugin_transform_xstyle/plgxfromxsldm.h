#pragma once
// Settings of the XSL transform module.
#include "plugins/common/pluginsettingsdm.h"

class TPLGxfromxslDM : public TPluginSettingsDM {
public:
    TPLGxfromxslDM();

    // The command template of the outside processor.
    static const QString DefaultCommand;

protected:
    // Every field empty; the default command template.
    void SetDefaults() override;
};
