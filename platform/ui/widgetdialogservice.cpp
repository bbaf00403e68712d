/*
 * Shows each request as a modal Qt dialog over the active window and returns once the user has
 * closed it.
 */
#include "platform/ui/widgetdialogservice.h"
#include "platform/ui/filedialog.h"
#include "platform/ui/messagebox.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

namespace ui {

ModalResult WidgetDialogService::showMessage(const MessageDialogRequest &request)
{
    auto box = createMessageBox(request, QApplication::activeWindow());
    if (request.alert)
        QApplication::beep();
    // exec blocks until the box closes; the box must outlive it, because boxResult reads its
    // buttons.
    box->exec();
    return boxResult(*box);
}

QString WidgetDialogService::browseForFolder(const QString &title, const QString &initialFolder, bool allowNewFolder)
{
    QFileDialog dialog(QApplication::activeWindow(), title);
    prepareFileDialog(dialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::ReadOnly, !allowNewFolder);
    // A start folder that is empty or missing is skipped, and the dialog opens where it otherwise
    // would.
    if (!initialFolder.isEmpty() && QDir(initialFolder).exists())
        dialog.setDirectory(initialFolder);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList chosen = dialog.selectedFiles();
    // An accepted path counts only if it is an existing folder; otherwise the caller gets the same
    // empty string as after a cancel.
    if (chosen.isEmpty() || !QDir(chosen.first()).exists())
        return QString();
    return chosen.first();
}

} // namespace ui
