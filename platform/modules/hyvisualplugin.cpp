/*
 * Answers interface requests for a plug-in panel and moves the panel in and out of the host's
 * widgets. Release only reports the new count and deletes nothing at zero, so the object's
 * lifetime rests with its owner.
 */
#include "platform/modules/hyvisualplugin.h"

#include <QLayout>
#include <QVBoxLayout>

THYVisualPlugin::THYVisualPlugin(QWidget *parent) : QWidget(parent) { hide(); }

THYVisualPlugin::~THYVisualPlugin() = default;

bool THYVisualPlugin::QueryInterface(const QUuid &iid, void **obj) noexcept
{
    if (!obj)
        return false;
    if (iid == IHYVisualPlugin::IID) {
        *obj = static_cast<IHYVisualPlugin *>(this);
        return true;
    }
    *obj = nullptr;
    return false;
}

int THYVisualPlugin::AddRef() noexcept { return ++m_refCount; }

int THYVisualPlugin::Release() noexcept { return --m_refCount; }

void THYVisualPlugin::ShowParented(QWidget *parent) noexcept
{
    try {
        if (!parent) {
            // The old layout is reachable only until setParent(nullptr), which also stops the old
            // parent from deleting the panel with its children.
            if (QWidget *old = parentWidget()) {
                if (QLayout *layout = old->layout())
                    layout->removeWidget(this);
            }
            hide();
            setParent(nullptr);
            return;
        }
        // Changing the parent hides a widget in Qt, hence the show() at the end.
        setParent(parent);
        QLayout *layout = parent->layout();
        if (!layout) {
            layout = new QVBoxLayout(parent); // owned by parent
            layout->setContentsMargins(0, 0, 0, 0);
        }
        layout->addWidget(this);
        show();
    } catch (...) {
        // Showing a panel never raises into the host.
    }
}

void THYVisualPlugin::SetPluginState(int state) noexcept { m_state = state; }

void THYVisualPlugin::BeginStep() noexcept {}

QString THYVisualPlugin::FactoryName() const noexcept { return HYOwnedString(m_factoryName); }

QWidget *THYVisualPlugin::OwnerWindow() const
{
    // Without a parent window() would return the panel itself.
    if (parentWidget())
        return window();
    return m_owner.data();
}
