#pragma once
// Test double of the dialog service: records every request and answers at
// once, without a modal loop, from the queued answers or else with the
// dialog's default (folder pickers: cancelled).
#include "platform/ui/dialogservice.h"

#include <deque>
#include <functional>

namespace ui {

class TestDialogService : public DialogService {
public:
    struct FolderRequest {
        QString title;
        QString initialFolder;
        bool allowNewFolder;
    };

    ModalResult showMessage(const MessageDialogRequest &request) override;
    QString browseForFolder(const QString &title, const QString &initialFolder, bool allowNewFolder) override;

    // Answers for the next messages, in order.
    void queueAnswer(ModalResult answer) { answers.push_back(answer); }
    // Answers for the next folder pickers, in order (empty = cancel).
    void queueFolder(const QString &folder) { folders.push_back(folder); }

    std::vector<MessageDialogRequest> messages;
    std::vector<FolderRequest> folderRequests;
    std::deque<ModalResult> answers;
    std::deque<QString> folders;
    // When set, answers every message that has no queued answer.
    std::function<ModalResult(const MessageDialogRequest &)> responder;
};

} // namespace ui
