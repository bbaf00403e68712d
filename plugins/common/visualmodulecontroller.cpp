/*
 * Registers the module's create function under its title, in a controller with a fixed
 * description.
 */
#include "plugins/common/visualmodulecontroller.h"

#include "platform/modules/hyvisualplugin.h"

TVisualModuleController::TVisualModuleController(const QString &moduleTitle, THYPluginFactory::CreateFunction create)
    : THYModuleController(QStringLiteral("Visual Module"))
{
    RegisterFactory(moduleTitle, std::move(create));
}
