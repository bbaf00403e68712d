#pragma once
// The module controller of every plug-in module: the description "Visual
// Module" and one plug-in factory, registered under the module title, that
// makes the module's visual plug-in. A module's source ends with
//
//     KVL_PLUGIN_MODULE(TVisualPlugin)
//
// where TVisualPlugin has a static ModuleTitle() and a default constructor;
// this defines the module's one export, HYGetModuleController.
#include "platform/modules/hymodulecontroller.h"

class TVisualModuleController : public THYModuleController {
public:
    TVisualModuleController(const QString &moduleTitle, THYPluginFactory::CreateFunction create);
};

#define KVL_PLUGIN_MODULE(PluginClass)                                                                                 \
    namespace {                                                                                                        \
    class TPluginModuleController : public TVisualModuleController {                                                   \
    public:                                                                                                            \
        TPluginModuleController()                                                                                      \
            : TVisualModuleController(PluginClass::ModuleTitle(), [] { return std::make_unique<PluginClass>(); })      \
        {}                                                                                                             \
    };                                                                                                                 \
    }                                                                                                                  \
    HY_EXPORT_MODULE_CONTROLLER(TPluginModuleController)
