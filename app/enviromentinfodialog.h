#pragma once
// The system-information dialog "Systeminformation": the program's
// environment entries as a two-column list, copied to the clipboard with
// "&Kopiera"; a double click opens the folder an entry names.
#include <QDialog>
#include <functional>

class QAction;
class QPushButton;
class QTreeWidget;

class TEnviromentInfoDialog : public QDialog {
    Q_OBJECT
public:
    explicit TEnviromentInfoDialog(QWidget *owner = nullptr);

    // The text "&Kopiera" puts on the clipboard.
    QString CopyText() const { return m_copyText; }

    void CopyEnvInfoToClipboardExecute();
    // Opens the folder that the selected entry names (or the folder that
    // holds the file it names); true when it did.
    bool EnvInfoListDblClick();

    // Opens a folder in the file manager (replaceable for tests).
    std::function<void(const QString &folder)> OpenFolder;

    QTreeWidget *EnvInfoList = nullptr;
    QAction *CopyEnvInfoToClipboard = nullptr;
    QPushButton *CopyBtn = nullptr;
    QPushButton *CloseBtn = nullptr;

private:
    void FormCreate();
    QString m_copyText;
};

// Shows the dialog modally.
void ShowEnvironmentInfo(QWidget *owner = nullptr);
