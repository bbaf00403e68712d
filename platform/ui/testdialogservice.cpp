/*
 * Records each request before answering it, then takes the answer from a queue or a fallback.
 */
#include "platform/ui/testdialogservice.h"

namespace ui {

ModalResult TestDialogService::showMessage(const MessageDialogRequest &request)
{
    messages.push_back(request);
    // Queued answers go before the responder, which is asked only once the queue is empty.
    if (!answers.empty()) {
        const ModalResult r = answers.front();
        answers.pop_front();
        return r;
    }
    if (responder)
        return responder(request);
    return defaultAnswer(request);
}

QString TestDialogService::browseForFolder(const QString &title, const QString &initialFolder, bool allowNewFolder)
{
    folderRequests.push_back({title, initialFolder, allowNewFolder});
    if (folders.empty())
        return QString();
    // Copied before the pop, which destroys the front element.
    const QString f = folders.front();
    folders.pop_front();
    return f;
}

} // namespace ui
