#include "platform/modules/hymodulemanager.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <dlfcn.h>

namespace {

// Asks a module's export for its controller and contract version. A module
// of an older contract exports the same name with another signature (no
// arguments, another return type): the call is sound on this platform's
// calling convention, where the caller passes and removes the arguments and
// unused ones are ignored, and nothing of such a module is used after its
// version is read. The sanitizer's check of the function type is therefore
// left out for this one call.
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
IHYModuleController *
askController(THYGetModuleControllerProc proc, int *moduleVersion)
{
    return proc(HYContractVersion, moduleVersion);
}

} // namespace

THYModuleManager::THYModuleManager(QObject *parent) : QObject(parent) {}

THYModuleManager::~THYModuleManager()
{
    // No signal while being destroyed: the receivers may be half gone.
    blockSignals(true);
    UnloadModules();
}

QString THYModuleManager::normalizedName(const QString &fileName)
{
    const QFileInfo info(fileName);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

THYModule *THYModuleManager::FindModule(const QString &fileName) const
{
    const QString name = normalizedName(fileName);
    for (const auto &m : m_modules)
        if (m->FileName() == name)
            return m.get();
    return nullptr;
}

THYModule *THYModuleManager::Modules(int index) const
{
    if (index < 0 || index >= int(m_modules.size()))
        return nullptr;
    return m_modules[size_t(index)].get();
}

THYModule *THYModuleManager::LoadModule(const QString &fileName)
{
    if (THYModule *loaded = FindModule(fileName))
        return loaded;
    const QString name = normalizedName(fileName);
    if (!QFileInfo(name).isFile())
        throw EHYException(QStringLiteral("Module %1 not found").arg(fileName));
    // Local symbols: modules carry their own copies of the shared code.
    void *handle = dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *err = dlerror();
        throw EHYException(QStringLiteral("Could not load module %1: %2")
                               .arg(fileName, QString::fromLocal8Bit(err ? err : "unknown error")));
    }
    auto proc = reinterpret_cast<THYGetModuleControllerProc>(dlsym(handle, HYGetModuleControllerName));
    if (!proc) {
        dlclose(handle);
        throw EHYException(QStringLiteral("%1 is not a plug-in module (no %2)")
                               .arg(fileName, QLatin1String(HYGetModuleControllerName)));
    }
    int moduleVersion = 0;
    IHYModuleController *controller = askController(proc, &moduleVersion);
    if (moduleVersion != HYContractVersion) {
        // Nothing of a module of another contract is called: its objects
        // would not match ours. What its export made goes with its code.
        dlclose(handle);
        throw EHYException(
            QStringLiteral("The module %1 was built for plug-in contract version %2, but this program uses version %3; "
                           "rebuild the module against this program's contract")
                .arg(fileName, moduleVersion == 0 ? QStringLiteral("1 or older") : QString::number(moduleVersion))
                .arg(HYContractVersion));
    }
    if (!controller) {
        dlclose(handle);
        throw EHYException(QStringLiteral("The module %1 gave no module controller").arg(fileName));
    }
    m_modules.push_back(std::make_unique<THYModule>(name, handle, controller));
    return m_modules.back().get();
}

void THYModuleManager::UnloadModule(THYModule *module)
{
    auto it = std::find_if(m_modules.begin(), m_modules.end(),
                           [module](const std::unique_ptr<THYModule> &m) { return m.get() == module; });
    if (it == m_modules.end())
        return;
    std::unique_ptr<THYModule> owned = std::move(*it);
    m_modules.erase(it);
    const QString fileName = owned->FileName();
    // Every object of the module goes before its code does.
    owned->Controller()->Finalize();
    dlclose(owned->Handle());
    owned.reset();
    emit AfterUnloadModule(fileName);
}

void THYModuleManager::UnloadModules()
{
    // Last loaded first.
    while (!m_modules.empty())
        UnloadModule(m_modules.back().get());
}

void THYModuleManager::CreateVisualPlugin(const QString &name, IHYVisualPlugin *&instance, QWidget *parent)
{
    instance = nullptr;
    for (const auto &m : m_modules) {
        IHYModuleController *c = m->Controller();
        const int count = c->FactoryCount();
        for (int i = 0; i < count; ++i) {
            if (c->FactoryName(i).compare(name, Qt::CaseInsensitive) != 0)
                continue;
            QString error;
            instance = c->CreateVisualPlugin(i, parent, &error);
            if (!instance)
                throw EHYException(error.isEmpty() ? QStringLiteral("The plug-in %1 could not be created").arg(name)
                                                   : error);
            return;
        }
    }
    throw EHYException(QStringLiteral("Plug-in factory %1 not found").arg(name));
}

void THYModuleManager::ReleaseInstance(IHYVisualPlugin *&instance)
{
    if (!instance)
        return;
    for (const auto &m : m_modules) {
        if (m->Controller()->ReleaseInstance(instance))
            break;
    }
    instance = nullptr;
}

int THYModuleManager::InstanceCount() const
{
    int n = 0;
    for (const auto &m : m_modules)
        n += m->Controller()->InstanceCount();
    return n;
}
