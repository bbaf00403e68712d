/*
 * Puts Swedish titles and captions into a message request, which then goes one of two ways: to the
 * installed dialog service, which shows it and answers, or straight to createMessageBox, which
 * only builds the window. Both ways share MessageRequestSv, so the wording and the choice of
 * buttons are the same.
 */
#include "platform/ui/messagedlgsv.h"
#include "platform/ui/messagebox.h"

QString SwedishDialogTitle(ui::MsgDlgType type)
{
    switch (type) {
    case ui::MsgDlgType::Warning: return QStringLiteral("Varning");
    case ui::MsgDlgType::Error: return QStringLiteral("Fel");
    case ui::MsgDlgType::Information: return QStringLiteral("Information");
    case ui::MsgDlgType::Confirmation: return QStringLiteral("bekräfta");
    case ui::MsgDlgType::Custom: break;
    }
    return QString();
}

// Cancel and Abort share the word "Avbryt", but only Abort has a mnemonic. An empty caption makes
// the users of the request fall back on toolkitCaption.
QString SwedishButtonCaption(ui::MsgDlgBtn button)
{
    switch (button) {
    case ui::MsgDlgBtn::OK: return QStringLiteral("OK");
    case ui::MsgDlgBtn::Cancel: return QStringLiteral("Avbryt");
    case ui::MsgDlgBtn::Abort: return QStringLiteral("&Avbryt");
    case ui::MsgDlgBtn::Retry: return QStringLiteral("&Försök igen");
    case ui::MsgDlgBtn::Ignore: return QStringLiteral("&Ignorera");
    case ui::MsgDlgBtn::Yes: return QStringLiteral("&Ja");
    case ui::MsgDlgBtn::No: return QStringLiteral("&Nej");
    case ui::MsgDlgBtn::NoToAll: return QStringLiteral("N&ej till alla");
    case ui::MsgDlgBtn::YesToAll: return QStringLiteral("Ja till &alla");
    case ui::MsgDlgBtn::All:
    case ui::MsgDlgBtn::Help: break;
    }
    return QString();
}

ui::MessageDialogRequest MessageRequestSv(const QString &msg, ui::MsgDlgType type, ui::MsgDlgButtons buttons,
                                          ui::MsgDlgBtn defaultButton)
{
    ui::MessageDialogRequest r;
    r.type = type;
    r.title = SwedishDialogTitle(type);
    r.text = msg;
    // The buttons come in the order of allButtons, whatever order the caller combined the flags
    // in.
    for (ui::MsgDlgBtn b : ui::allButtons())
        if (buttons.testFlag(b))
            r.buttons.push_back({b, SwedishButtonCaption(b)});
    // With OK alone and Yes as default, the field stays unset, and createMessageBox then marks no
    // button.
    if (buttons.testFlag(defaultButton))
        r.defaultButton = defaultButton;
    return r;
}

// Leaves the help context and the alert as the request has them by default; only MessageDlgSv sets
// them.
std::unique_ptr<QMessageBox> CreateMessageDialogSv(const QString &msg, ui::MsgDlgType type, ui::MsgDlgButtons buttons,
                                                   ui::MsgDlgBtn defaultButton)
{
    return ui::createMessageBox(MessageRequestSv(msg, type, buttons, defaultButton));
}

ui::ModalResult MessageDlgSv(const QString &msg, ui::MsgDlgType type, ui::MsgDlgButtons buttons, int helpContext)
{
    ui::MessageDialogRequest r = MessageRequestSv(msg, type, buttons, ui::MsgDlgBtn::Yes);
    r.helpContext = helpContext;
    r.alert = true;
    return ui::dialogService().showMessage(r);
}
