#pragma once
// Installs a dialog service for the lifetime of the object and puts the
// earlier one back afterwards (tests).
#include "platform/ui/dialogservice.h"

namespace ui {

class ScopedDialogService {
public:
    explicit ScopedDialogService(DialogService &service) : m_previous(installedDialogService())
    {
        setDialogService(&service);
    }
    ~ScopedDialogService() { setDialogService(m_previous); }
    ScopedDialogService(const ScopedDialogService &) = delete;
    ScopedDialogService &operator=(const ScopedDialogService &) = delete;

private:
    DialogService *m_previous;
};

} // namespace ui
