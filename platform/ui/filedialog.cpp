/*
 * Builds the open and save dialogs and runs them modally. Both go through createFileDialog, which
 * applies the shared preparation, then set their own modes and hand over to chosen() for the
 * result. A proxy between the file system model and the view rewrites only the displayed sizes and
 * dates.
 */
#include "platform/ui/filedialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace ui {

namespace {

// The file list with its dates and sizes in the default locale.
class FormatsProxy : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role == Qt::DisplayRole && (index.column() == 1 || index.column() == 3))
            if (const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel())) {
                // The index belongs to the proxy; the file system model accepts only its own, so
                // it is mapped first.
                const QModelIndex source = mapToSource(index);
                const QFileInfo info = files->fileInfo(source);
                if (index.column() == 3)
                    return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
                // Folders show an empty size cell.
                if (info.isDir())
                    return QString();
                return QLocale().formattedDataSize(files->size(source));
            }
        return QIdentityProxyModel::data(index, role);
    }
};

QString chosen(QFileDialog &dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

} // namespace

void prepareFileDialog(QFileDialog &dialog)
{
    // Must come before the proxy is set: a dialog using the native implementation ignores
    // setProxyModel.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setLocale(QLocale());
    // The dialog does not take ownership through setProxyModel; being its child is what gets the
    // proxy deleted.
    dialog.setProxyModel(new FormatsProxy(&dialog));
}

std::unique_ptr<QFileDialog> createFileDialog(QWidget *parent, const QString &title, const QString &folder,
                                              const QString &filter)
{
    // Owned by the returned pointer although it has a parent, so it must be released before the
    // parent is destroyed.
    auto dialog = std::make_unique<QFileDialog>(parent, title, folder, filter);
    prepareFileDialog(*dialog);
    return dialog;
}

QString getOpenFileName(QWidget *parent, const QString &title, const QString &folder, const QString &filter)
{
    const auto dialog = createFileDialog(parent, title, folder, filter);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    return chosen(*dialog);
}

QString getSaveFileName(QWidget *parent, const QString &title, const QString &folder, const QString &filter)
{
    const auto dialog = createFileDialog(parent, title, folder, filter);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    return chosen(*dialog);
}

} // namespace ui
