#pragma once
// The Swedish message dialog: the standard message dialog with Swedish
// titles and button captions, shown through the dialog service.
#include "platform/ui/dialogservice.h"

#include <QMessageBox>
#include <memory>

// "Varning", "Fel", "Information", "bekräfta"; empty for a custom dialog
// (the application's name is shown).
QString SwedishDialogTitle(ui::MsgDlgType type);
// "OK", "Avbryt", "&Avbryt", "&Försök igen", "&Ignorera", "&Ja", "&Nej",
// "N&ej till alla", "Ja till &alla"; empty for All and Help (their own
// captions are kept).
QString SwedishButtonCaption(ui::MsgDlgBtn button);

// The request of a Swedish dialog; the default button counts only when it
// is one of the buttons.
ui::MessageDialogRequest MessageRequestSv(const QString &msg, ui::MsgDlgType type, ui::MsgDlgButtons buttons,
                                          ui::MsgDlgBtn defaultButton);

// The prepared dialog window, not shown.
std::unique_ptr<QMessageBox> CreateMessageDialogSv(const QString &msg, ui::MsgDlgType type, ui::MsgDlgButtons buttons,
                                                   ui::MsgDlgBtn defaultButton);

// Shows the dialog with Yes as default button (when offered) and the
// system's alert, and returns the result of the chosen button. Without a
// window (command-line runs) the dialog is logged and answered with its
// default.
ui::ModalResult MessageDlgSv(const QString &msg, ui::MsgDlgType type, ui::MsgDlgButtons buttons, int helpContext = 0);
