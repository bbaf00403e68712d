/*
 * Builds a modal dialog that lists the program's environment entries, and offers them as plain
 * text and as folders to open. The constructor makes the widgets and then calls FormCreate, which
 * reads the entries once and derives both the rows and the clipboard text from that one reading.
 * Copying therefore sends the stored text and does not look at the list. A double click works from
 * the current row and hands the folder to the OpenFolder callback.
 */
#include "app/enviromentinfodialog.h"

#include "foundation/fileutil.h"
#include "platform/win/shellexecute.h"
#include "foundation/formfontmaster.h"
#include "foundation/winutil.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

TEnviromentInfoDialog::TEnviromentInfoDialog(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("EnviromentInfoDialog"));
    setWindowTitle(QStringLiteral("Systeminformation"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    new TFormFontMaster(this); // owned by the dialog
    // Only a default: the double click looks the callback up when it happens, so one assigned
    // after construction is used.
    OpenFolder = [](const QString &folder) {
        ShellExecuteAndWait(QStringLiteral("open"), folder, QString(), QString(), win::SW_SHOWNORMAL);
    };

    auto *layout = new QVBoxLayout(this);
    EnvInfoList = new QTreeWidget(this);
    EnvInfoList->setObjectName(QStringLiteral("EnvInfoList"));
    EnvInfoList->setRootIsDecorated(false);
    EnvInfoList->setSelectionBehavior(QAbstractItemView::SelectRows);
    EnvInfoList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    EnvInfoList->setHeaderLabels({QStringLiteral("Info"), QStringLiteral("Värde")});
    EnvInfoList->setColumnWidth(0, 150);
    EnvInfoList->setColumnWidth(1, 300);
    layout->addWidget(EnvInfoList, 1);

    CopyEnvInfoToClipboard = new QAction(QStringLiteral("&Kopiera"), this);
    CopyEnvInfoToClipboard->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    addAction(CopyEnvInfoToClipboard);
    connect(CopyEnvInfoToClipboard, &QAction::triggered, this, &TEnviromentInfoDialog::CopyEnvInfoToClipboardExecute);

    auto *buttons = new QHBoxLayout;
    // The button borrows the action's text and triggers it, so the button and Ctrl+C run the same
    // slot.
    CopyBtn = new QPushButton(CopyEnvInfoToClipboard->text(), this);
    CopyBtn->setObjectName(QStringLiteral("CopyBtn"));
    connect(CopyBtn, &QPushButton::clicked, CopyEnvInfoToClipboard, &QAction::trigger);
    CloseBtn = new QPushButton(QStringLiteral("&Stäng"), this);
    CloseBtn->setObjectName(QStringLiteral("CloseBtn"));
    connect(CloseBtn, &QPushButton::clicked, this, &QDialog::reject); // Esc closes as well
    buttons->addStretch(1);
    buttons->addWidget(CopyBtn);
    buttons->addWidget(CloseBtn);
    layout->addLayout(buttons);
    connect(EnvInfoList, &QTreeWidget::itemDoubleClicked, this, [this] { EnvInfoListDblClick(); });
    resize(490, 360);
    // Must come last: it fills EnvInfoList and puts the window title into the copied text.
    FormCreate();
}

void TEnviromentInfoDialog::FormCreate()
{
    const QStringList lines = GetEnvironmentInfo();
    EnvInfoList->setUpdatesEnabled(false);
    EnvInfoList->clear();
    for (const QString &line : lines) {
        // Cut at the first "=": "A=b=c" gives the name "A", and a line without "=" is a name as a
        // whole.
        const QString name = line.section(QLatin1Char('='), 0, 0);
        // The value the list gives for the name (the first entry of that name).
        auto *item = new QTreeWidgetItem(EnvInfoList, {name, EnvironmentInfoValue(name)});
        Q_UNUSED(item);
    }
    EnvInfoList->setUpdatesEnabled(true);

    const QString crlf = QStringLiteral("\r\n");
    m_copyText = windowTitle() + crlf + QString(30, QLatin1Char('-')) + crlf;
    // The lines go in unsplit, so a repeated name keeps its own value here, although its rows all
    // show the first one.
    for (const QString &line : lines)
        m_copyText += line + crlf;
}

void TEnviromentInfoDialog::CopyEnvInfoToClipboardExecute() { QGuiApplication::clipboard()->setText(m_copyText); }

bool TEnviromentInfoDialog::EnvInfoListDblClick()
{
    const QTreeWidgetItem *item = EnvInfoList->currentItem();
    if (!item || !OpenFolder)
        return false;
    const QString value = item->text(1);
    if (value.isEmpty())
        return false;
    const QFileInfo info(value);
    // Directories are tested first because exists() is true for them too. A file such as
    // /etc/hosts opens /etc instead, and a value that names nothing on disk falls through to
    // false.
    if (info.isDir()) {
        OpenFolder(value);
        return true;
    }
    if (info.exists()) {
        OpenFolder(info.absolutePath());
        return true;
    }
    return false;
}

void ShowEnvironmentInfo(QWidget *owner)
{
    TEnviromentInfoDialog dialog(owner);
    dialog.exec();
}
