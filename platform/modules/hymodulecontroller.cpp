/*
 * Keeps a module's factories and tracks the plug-in objects they make, so that every object still
 * alive can be destroyed before the library is closed. Factories are registered first and then
 * addressed by index; creation records each new object in a list of guarded pointers, which
 * release, counting and shutdown all work from. Failures become null, false or an error text,
 * because the host calls these operations across a noexcept boundary.
 */
#include "platform/modules/hymodulecontroller.h"

#include "platform/modules/hyvisualplugin.h"
#include "platform/win/formatsettings.h"

#include <algorithm>
#include <exception>

THYModuleController::THYModuleController(const QString &description) : m_description(description)
{
    // A module carries its own copy of the format settings: take the
    // formats the host chose for this run.
    win::FormatSettings::captureAsHost();
}

// After Finalize the list is already empty, so this has work only when the controller is destroyed
// another way.
THYModuleController::~THYModuleController() { releaseAll(); }

void THYModuleController::RegisterFactory(const QString &name, THYPluginFactory::CreateFunction create)
{
    // Registration order sets the index, and duplicate names are accepted. The module manager
    // stops at the first match, ignoring case, so a later duplicate is not reached by name.
    m_factories.push_back(std::make_unique<THYPluginFactory>(name, std::move(create)));
}

QString THYModuleController::Description() const noexcept { return HYOwnedString(m_description); }

int THYModuleController::FactoryCount() const noexcept { return int(m_factories.size()); }

QString THYModuleController::FactoryName(int index) const noexcept
{
    if (index < 0 || index >= int(m_factories.size()))
        return QString();
    return HYOwnedString(m_factories[size_t(index)]->Name());
}

IHYVisualPlugin *THYModuleController::CreateVisualPlugin(int index, QWidget *owner, QString *error) noexcept
{
    try {
        if (index < 0 || index >= int(m_factories.size())) {
            if (error)
                *error = QStringLiteral("No plug-in factory at index %1").arg(index);
            return nullptr;
        }
        const THYPluginFactory &factory = *m_factories[size_t(index)];
        std::unique_ptr<THYVisualPlugin> plugin = factory.CreateInstance();
        if (!plugin) {
            if (error)
                *error = QStringLiteral("The factory %1 made no plug-in").arg(factory.Name());
            return nullptr;
        }
        // Name and owner are set only after construction, so the plug-in's constructor cannot rely
        // on them.
        plugin->SetFactoryName(factory.Name());
        plugin->SetOwnerWindow(owner);
        // Recorded while the unique_ptr still owns the object: if growing the list throws, the
        // plug-in is freed and the handlers below return null.
        m_instances.emplace_back(plugin.get());
        return plugin.release();
    } catch (const std::exception &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
    } catch (...) {
        if (error)
            *error = QStringLiteral("Unknown error while creating a plug-in");
    }
    return nullptr;
}

bool THYModuleController::ReleaseInstance(IHYVisualPlugin *instance) noexcept
{
    if (!instance)
        return false;
    // The given pointer is only compared, not dereferenced, so the manager can offer an object to
    // each module until one recognises it.
    auto it = std::find_if(m_instances.begin(), m_instances.end(), [instance](const QPointer<THYVisualPlugin> &p) {
        return p && static_cast<IHYVisualPlugin *>(p.data()) == instance;
    });
    if (it == m_instances.end())
        return false;
    THYVisualPlugin *plugin = it->data();
    m_instances.erase(it);
    try {
        plugin->setParent(nullptr);
        delete plugin;
    } catch (...) {
        // A destructor that raises is the plug-in's fault; the object is gone either way.
    }
    return true;
}

int THYModuleController::InstanceCount() const noexcept
{
    // Entries whose widget was destroyed elsewhere stay in the list as null. With three made and
    // one destroyed by its parent, the result is 2.
    return int(std::count_if(m_instances.begin(), m_instances.end(),
                             [](const QPointer<THYVisualPlugin> &p) { return !p.isNull(); }));
}

void THYModuleController::releaseAll() noexcept
{
    // Newest first; each entry leaves the list before its object is deleted.
    while (!m_instances.empty()) {
        QPointer<THYVisualPlugin> p = m_instances.back();
        m_instances.pop_back();
        if (p) {
            try {
                p->setParent(nullptr);
                delete p.data();
            } catch (...) {
                // A destructor that raises is the plug-in's fault; the object is gone either way.
            }
        }
    }
}

void THYModuleController::Finalize() noexcept
{
    releaseAll();
    m_factories.clear();
    // Frees this controller: nothing of it may be touched afterwards.
    std::function<void()> finalizer = std::move(m_finalizer);
    if (finalizer)
        finalizer();
}
