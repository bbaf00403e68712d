#pragma once
// The interfaces between the plug-in host and the plug-in modules it loads.
//
// Host and modules are built by the same toolchain (compiler, C++ standard
// library and Qt), so objects cross the module boundary as C++ abstract
// classes with Qt value types as arguments. Two rules keep the boundary
// sound:
// - No exception crosses it: every operation is noexcept, and the module
//   side turns its failures into results.
// - Nothing a module made outlives the module: the host releases the
//   objects it got and the module manager frees whatever is left before the
//   library is closed.
#include <QString>
#include <QUuid>

class QWidget;

// The basic interface every plug-in interface derives from: ask for another
// interface of the same object by its identifier, add and release a
// reference. An object's lifetime is decided by the module that made it
// (see IHYModuleController::ReleaseInstance); the reference count is kept
// for callers that want it, it never frees the object.
class IHYUnknown {
public:
    // Sets *obj to the asked interface of this object and returns true, or
    // sets it to null and returns false when the object does not implement it.
    virtual bool QueryInterface(const QUuid &iid, void **obj) noexcept = 0;
    virtual int AddRef() noexcept = 0;
    virtual int Release() noexcept = 0;

protected:
    ~IHYUnknown() = default;
};

// The visual plug-in interface: what the host can do with every plug-in
// object, whatever its kind.
class IHYVisualPlugin : public IHYUnknown {
public:
    static constexpr QUuid IID{0x7d1c2b3a, 0x55e0, 0x4f1e, 0x9a, 0x0b, 0x3c, 0x6e, 0x21, 0x8d, 0x44, 0xf5};

    // Shows the plug-in's panel inside parent (filling it); a null parent
    // takes the panel out of its parent again and hides it. The host takes
    // the panel out before it destroys the parent.
    virtual void ShowParented(QWidget *parent) noexcept = 0;
    // Called once by a rule run right after the object was made (with 0).
    virtual void SetPluginState(int state) noexcept = 0;
    // Called at the start of every rule step the object runs.
    virtual void BeginStep() noexcept = 0;
    // The name of the factory that made the object.
    virtual QString FactoryName() const noexcept = 0;

protected:
    ~IHYVisualPlugin() = default;
};

// What a loaded module offers the host: its plug-in factories and the
// objects they made. The module's only export, HYGetModuleController,
// returns it.
class IHYModuleController {
public:
    virtual QString Description() const noexcept = 0;
    virtual int FactoryCount() const noexcept = 0;
    virtual QString FactoryName(int index) const noexcept = 0;
    // A new plug-in object of the factory at index, or null with *error set.
    // owner is the window the plug-in's own dialogs are owned by; the panel
    // is not shown by this.
    virtual IHYVisualPlugin *CreateVisualPlugin(int index, QWidget *owner, QString *error) noexcept = 0;
    // Frees an object this module made; false when it is not one of them.
    virtual bool ReleaseInstance(IHYVisualPlugin *instance) noexcept = 0;
    // Number of objects made and not yet released.
    virtual int InstanceCount() const noexcept = 0;
    // Frees every object the module made, its factories and the controller
    // itself. The host calls it right before it closes the library and does
    // not touch the controller afterwards.
    virtual void Finalize() noexcept = 0;

protected:
    ~IHYModuleController() = default;
};

// The version of the plug-in contract: the interfaces of this header and of
// automation/contract/. It goes up whenever an interface, the order of its
// operations or the meaning of a value changes, so that a module built
// against another contract is refused before any of its objects is used.
// 1: the first contract. 2: the export reports the version.
inline constexpr int HYContractVersion = 2;

// The name and type of the single export of every module. The host passes
// the contract version it was built for and the address of an int; the
// module stores the version it was built for there and returns its
// controller, or null without making one when the two versions differ. A
// module that leaves the int at 0 was built before the version was
// reported and is refused too.
inline constexpr const char *HYGetModuleControllerName = "HYGetModuleController";
extern "C" {
typedef IHYModuleController *(*THYGetModuleControllerProc)(int hostContractVersion, int *moduleContractVersion);
}

// Strings a module hands to the host must not point into the module's own
// constant data (a literal), since the host may keep them after the module
// is closed. This gives a copy that owns its characters.
inline QString HYOwnedString(const QString &text)
{
    QString copy(text.constData(), text.size());
    return copy;
}
