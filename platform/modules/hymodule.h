#pragma once
// One module loaded by the module manager: the library handle and the
// controller its export returned.
#include "platform/modules/hyinterfaces.h"

#include <QString>

class THYModule {
public:
    THYModule(const QString &fileName, void *handle, IHYModuleController *controller)
        : m_fileName(fileName),
          m_handle(handle),
          m_controller(controller)
    {}
    THYModule(const THYModule &) = delete;
    THYModule &operator=(const THYModule &) = delete;

    // The full name the module was loaded from.
    const QString &FileName() const { return m_fileName; }
    IHYModuleController *Controller() const { return m_controller; }
    void *Handle() const { return m_handle; }

private:
    QString m_fileName;
    void *m_handle;
    IHYModuleController *m_controller;
};
