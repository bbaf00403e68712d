#pragma once
// The dialog service of runs without a window: logs what a dialog would
// have shown and answers with its default, never blocking.
#include "platform/ui/dialogservice.h"

namespace ui {

class HeadlessDialogService : public DialogService {
public:
    ModalResult showMessage(const MessageDialogRequest &request) override;
    // Logs the request and answers as a cancelled picker (empty).
    QString browseForFolder(const QString &title, const QString &initialFolder, bool allowNewFolder) override;

    // The line logged for a message and its answer.
    static QString describe(const MessageDialogRequest &request, ModalResult answer);
};

} // namespace ui
