#pragma once
// The base of every visual plug-in object a module makes: a Qt widget (the
// plug-in's settings panel) that implements the visual plug-in interface.
// The host shows the panel inside its own dialog through ShowParented.
//
// A plug-in class derives from THYVisualPlugin and from the interfaces it
// offers, and extends QueryInterface:
//
//     bool QueryInterface(const QUuid &iid, void **obj) noexcept override {
//         if (iid == IMyStep::IID) { *obj = static_cast<IMyStep *>(this); return true; }
//         return THYVisualPlugin::QueryInterface(iid, obj);
//     }
#include "platform/modules/hyinterfaces.h"

#include <QPointer>
#include <QWidget>
#include <atomic>

class THYVisualPlugin : public QWidget, public IHYVisualPlugin {
    Q_OBJECT
public:
    explicit THYVisualPlugin(QWidget *parent = nullptr);
    ~THYVisualPlugin() override;

    bool QueryInterface(const QUuid &iid, void **obj) noexcept override;
    int AddRef() noexcept override;
    int Release() noexcept override;

    void ShowParented(QWidget *parent) noexcept override;
    void SetPluginState(int state) noexcept override;
    void BeginStep() noexcept override;
    QString FactoryName() const noexcept override;

    // Set by the controller when the object is made.
    void SetFactoryName(const QString &name) { m_factoryName = name; }
    void SetOwnerWindow(QWidget *owner) { m_owner = owner; }
    // The window the plug-in's own dialogs (a folder picker) are owned by:
    // the panel's window while it is shown, else the owner the host gave.
    QWidget *OwnerWindow() const;
    int PluginState() const { return m_state; }

private:
    QString m_factoryName;
    QPointer<QWidget> m_owner;
    std::atomic<int> m_refCount{0};
    int m_state = 0;
};
