#pragma once
// Every message dialog, question and folder picker of the program goes
// through one dialog service, so that tests can answer them without a modal
// loop and command-line runs never wait on a dialog.
//
// dialogService() is, in this order: a service installed by
// setDialogService (tests), the headless service when headless mode is on,
// no widget application runs or the caller is not the GUI thread, else the
// widget service (real dialogs).
#include <QFlags>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace ui {

enum class MsgDlgType { Warning, Error, Information, Confirmation, Custom };

enum class MsgDlgBtn {
    Yes = 0x001,
    No = 0x002,
    OK = 0x004,
    Cancel = 0x008,
    Abort = 0x010,
    Retry = 0x020,
    Ignore = 0x040,
    All = 0x080,
    NoToAll = 0x100,
    YesToAll = 0x200,
    Help = 0x400,
};
Q_DECLARE_FLAGS(MsgDlgButtons, MsgDlgBtn)
Q_DECLARE_OPERATORS_FOR_FLAGS(MsgDlgButtons)

// The buttons in the order dialogs show them.
const std::vector<MsgDlgBtn> &allButtons();

enum ModalResult : int {
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrAll = 8,
    mrNoToAll = 9,
    mrYesToAll = 10,
    mrHelp = 11,
};

ModalResult resultOf(MsgDlgBtn button);

struct DialogButton {
    MsgDlgBtn button;
    QString caption; // empty: the toolkit's own caption
};

struct MessageDialogRequest {
    MsgDlgType type = MsgDlgType::Information;
    QString title; // empty: the application's name
    QString text;
    std::vector<DialogButton> buttons;      // in the order shown
    std::optional<MsgDlgBtn> defaultButton; // must be one of the buttons to count
    int helpContext = 0;
    bool alert = false; // sound the desktop's alert when shown
};

// The answer of a dialog nobody can answer: its default button; without
// one, Cancel, No or OK when offered (in that order), else the first button;
// mrNone for a dialog without buttons.
ModalResult defaultAnswer(const MessageDialogRequest &request);
// The caption as shown, without the '&' that marks the access key.
QString plainCaption(const QString &caption);
// The caption a dialog shows for the button when the request names none.
QString toolkitCaption(MsgDlgBtn button);

class DialogService {
public:
    virtual ~DialogService() = default;
    // Shows the message and returns the result of the chosen button.
    virtual ModalResult showMessage(const MessageDialogRequest &request) = 0;
    // A folder picker; the chosen folder, or empty when cancelled. The
    // initial folder (may be empty) is selected when it exists.
    virtual QString browseForFolder(const QString &title, const QString &initialFolder, bool allowNewFolder) = 0;
};

DialogService &dialogService();

// Installs a service for every later dialog (not owned; nullptr removes it).
void setDialogService(DialogService *service);
DialogService *installedDialogService();

// Headless mode: set by the program for command-line runs. Dialogs are then
// logged through the sink and answered with their default.
void setHeadless(bool headless);
bool isHeadless();

// Receives one line for each dialog the headless service answers.
using DialogLogSink = std::function<void(MsgDlgType type, const QString &line)>;
void setDialogLogSink(DialogLogSink sink);
void logDialogLine(MsgDlgType type, const QString &line);

} // namespace ui
