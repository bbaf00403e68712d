#pragma once
// The host side of the plug-in framework: loads plug-in modules (shared
// libraries exporting HYGetModuleController), creates visual plug-in objects
// by factory name, releases them and unloads the modules.
//
// Unloading a module first frees every object it made (the host is expected
// to have released its objects already; whatever is left is freed by the
// module itself), then closes the library. Nothing of a closed module may be
// used afterwards.
#include "platform/modules/hyexception.h"
#include "platform/modules/hyinterfaces.h"
#include "platform/modules/hymodule.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class THYModuleManager : public QObject {
    Q_OBJECT
public:
    explicit THYModuleManager(QObject *parent = nullptr);
    ~THYModuleManager() override; // unloads every module

    // Loads the module file (or returns it when it is loaded already).
    // Raises EHYException when the file cannot be loaded, exports no
    // usable controller or was built for another contract version
    // (HYContractVersion); such a module is closed again untouched.
    THYModule *LoadModule(const QString &fileName);
    // The loaded module of that file, or null.
    THYModule *FindModule(const QString &fileName) const;
    int GetModuleCount() const { return int(m_modules.size()); }
    THYModule *Modules(int index) const;

    void UnloadModule(THYModule *module);
    void UnloadModules();

    // Creates the plug-in object that the factory of that name (ignoring
    // letter case; the first loaded module offering it) makes. Raises
    // EHYException when no loaded module offers the name or the factory fails.
    void CreateVisualPlugin(const QString &name, IHYVisualPlugin *&instance, QWidget *parent = nullptr);
    // Frees an object this manager created and sets instance to null.
    void ReleaseInstance(IHYVisualPlugin *&instance);
    // Objects created and not yet released, over all modules.
    int InstanceCount() const;

signals:
    // A module was unloaded; fileName is the file it had been loaded from.
    void AfterUnloadModule(const QString &fileName);

private:
    static QString normalizedName(const QString &fileName);

    std::vector<std::unique_ptr<THYModule>> m_modules;
};

// Asks a plug-in object for an interface by the interface's identifier
// (I::IID). Raises EHYException when the object does not implement it.
template <class I>
I *HYQueryInterface(IHYUnknown *object)
{
    void *result = nullptr;
    if (!object || !object->QueryInterface(I::IID, &result) || !result)
        throw EHYException(QStringLiteral("Interface not supported"));
    return static_cast<I *>(result);
}
