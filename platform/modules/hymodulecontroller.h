#pragma once
// The module side of the plug-in framework: one controller per loaded
// module, holding the module's plug-in factories and the objects they made.
//
// A module derives its controller from THYModuleController, registers its
// factories in the constructor and exports it with HY_EXPORT_MODULE_CONTROLLER:
//
//     class TMyController : public THYModuleController {
//     public:
//         TMyController() : THYModuleController("My module") {
//             RegisterFactory("plugin_my", [] { return std::make_unique<TMyPlugin>(); });
//         }
//     };
//     HY_EXPORT_MODULE_CONTROLLER(TMyController)
#include "platform/modules/hyinterfaces.h"
#include "platform/modules/hypluginfactory.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class THYVisualPlugin;

class THYModuleController : public IHYModuleController {
public:
    explicit THYModuleController(const QString &description);
    virtual ~THYModuleController();
    THYModuleController(const THYModuleController &) = delete;
    THYModuleController &operator=(const THYModuleController &) = delete;

    void RegisterFactory(const QString &name, THYPluginFactory::CreateFunction create);

    QString Description() const noexcept override;
    int FactoryCount() const noexcept override;
    QString FactoryName(int index) const noexcept override;
    IHYVisualPlugin *CreateVisualPlugin(int index, QWidget *owner, QString *error) noexcept override;
    bool ReleaseInstance(IHYVisualPlugin *instance) noexcept override;
    int InstanceCount() const noexcept override;
    void Finalize() noexcept override;

    // Used by HY_EXPORT_MODULE_CONTROLLER: what Finalize calls last to free
    // the controller.
    void SetFinalizer(std::function<void()> finalizer) { m_finalizer = std::move(finalizer); }

private:
    void releaseAll() noexcept;

    QString m_description;
    std::vector<std::unique_ptr<THYPluginFactory>> m_factories;
    // Objects made and not yet released. A plug-in widget that something
    // else destroyed (its parent) shows up here as null and is skipped.
    std::vector<QPointer<THYVisualPlugin>> m_instances;
    std::function<void()> m_finalizer;
};

namespace hy_detail {
// The module-wide controller: made at the first call of the export after
// the module was loaded, freed by Finalize before the module is closed.
template <class Controller>
IHYModuleController *moduleController() noexcept
{
    static std::unique_ptr<Controller> instance;
    if (!instance) {
        try {
            instance = std::make_unique<Controller>();
            instance->SetFinalizer([] { instance.reset(); });
        } catch (...) {
            instance.reset();
            return nullptr;
        }
    }
    return instance.get();
}
} // namespace hy_detail

// Defines the module's one export. The module is built with hidden
// visibility; only this symbol is exported. It reports the contract version
// the module was compiled with and makes no controller for a host of
// another version.
#define HY_EXPORT_MODULE_CONTROLLER(Controller)                                                                        \
    extern "C" __attribute__((visibility("default"))) IHYModuleController *HYGetModuleController(                      \
        int hostContractVersion, int *moduleContractVersion)                                                           \
    {                                                                                                                  \
        if (moduleContractVersion)                                                                                     \
            *moduleContractVersion = HYContractVersion;                                                                \
        if (hostContractVersion != HYContractVersion)                                                                  \
            return nullptr;                                                                                            \
        return hy_detail::moduleController<Controller>();                                                              \
    }
