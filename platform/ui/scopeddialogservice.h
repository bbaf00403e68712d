#pragma once
// Installs a dialog service for the lifetime of the object and puts the
// earlier one back afterwards (tests).
#include "platform/ui/dialogservice.h"

namespace ui {

class ScopedDialogService {
public:
    explicit ScopedDialogService(DialogService &service) : previous_(installedDialogService())
    {
        setDialogService(&service);
    }
    ~ScopedDialogService() { setDialogService(previous_); }
    ScopedDialogService(const ScopedDialogService &) = delete;
    ScopedDialogService &operator=(const ScopedDialogService &) = delete;

private:
    DialogService *previous_;
};

} // namespace ui
