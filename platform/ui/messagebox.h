#pragma once
// Builds the Qt message box of a message request: icon, title, text, one
// push button per requested button with its caption, and the default
// button (none is marked default when the request names none).
#include "platform/ui/dialogservice.h"

#include <QMessageBox>
#include <memory>

class QAbstractButton;
class QWidget;

namespace ui {

std::unique_ptr<QMessageBox> createMessageBox(const MessageDialogRequest &request, QWidget *parent = nullptr);

// The button's result (every button of a box made by createMessageBox
// carries it); mrNone for other buttons or nullptr.
ModalResult buttonResult(const QAbstractButton *button);

// The result after the box has closed: the clicked button's, or for a box
// closed without a click its escape button's, else mrCancel.
ModalResult boxResult(const QMessageBox &box);

} // namespace ui
