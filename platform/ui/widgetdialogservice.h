#pragma once
// The dialog service of the desktop: modal Qt dialogs.
#include "platform/ui/dialogservice.h"

namespace ui {

class WidgetDialogService : public DialogService {
public:
    ModalResult showMessage(const MessageDialogRequest &request) override;
    QString browseForFolder(const QString &title, const QString &initialFolder, bool allowNewFolder) override;
};

} // namespace ui
