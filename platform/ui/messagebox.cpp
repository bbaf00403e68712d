#include "platform/ui/messagebox.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QPushButton>

namespace ui {

namespace {

constexpr const char *kResultProperty = "kvlModalResult";

QMessageBox::StandardButton standardFor(MsgDlgBtn b)
{
    switch (b) {
    case MsgDlgBtn::Yes: return QMessageBox::Yes;
    case MsgDlgBtn::No: return QMessageBox::No;
    case MsgDlgBtn::OK: return QMessageBox::Ok;
    case MsgDlgBtn::Cancel: return QMessageBox::Cancel;
    case MsgDlgBtn::Abort: return QMessageBox::Abort;
    case MsgDlgBtn::Retry: return QMessageBox::Retry;
    case MsgDlgBtn::Ignore: return QMessageBox::Ignore;
    case MsgDlgBtn::NoToAll: return QMessageBox::NoToAll;
    case MsgDlgBtn::YesToAll: return QMessageBox::YesToAll;
    case MsgDlgBtn::Help: return QMessageBox::Help;
    case MsgDlgBtn::All: break;
    }
    return QMessageBox::NoButton;
}

QMessageBox::Icon iconFor(MsgDlgType t)
{
    switch (t) {
    case MsgDlgType::Warning: return QMessageBox::Warning;
    case MsgDlgType::Error: return QMessageBox::Critical;
    case MsgDlgType::Information: return QMessageBox::Information;
    case MsgDlgType::Confirmation: return QMessageBox::Question;
    case MsgDlgType::Custom: break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

std::unique_ptr<QMessageBox> createMessageBox(const MessageDialogRequest &request, QWidget *parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(iconFor(request.type));
    box->setWindowTitle(request.title.isEmpty() ? QGuiApplication::applicationDisplayName() : request.title);
    box->setText(request.text);
    box->setProperty("helpContext", request.helpContext);

    QPushButton *defaultButton = nullptr;
    for (const DialogButton &b : request.buttons) {
        QPushButton *button = nullptr;
        const QMessageBox::StandardButton std = standardFor(b.button);
        if (std != QMessageBox::NoButton) {
            button = box->addButton(std);
            if (!b.caption.isEmpty())
                button->setText(b.caption);
        } else {
            button = box->addButton(b.caption.isEmpty() ? toolkitCaption(b.button) : b.caption, QMessageBox::AcceptRole);
        }
        button->setProperty(kResultProperty, static_cast<int>(resultOf(b.button)));
        // A button only becomes the default when the request says so.
        button->setAutoDefault(false);
        button->setDefault(false);
        if (request.defaultButton && *request.defaultButton == b.button)
            defaultButton = button;
    }
    if (defaultButton) {
        defaultButton->setAutoDefault(true);
        box->setDefaultButton(defaultButton);
    }
    return box;
}

ModalResult buttonResult(const QAbstractButton *button)
{
    if (!button)
        return mrNone;
    const QVariant v = button->property(kResultProperty);
    return v.isValid() ? static_cast<ModalResult>(v.toInt()) : mrNone;
}

ModalResult boxResult(const QMessageBox &box)
{
    if (const ModalResult r = buttonResult(box.clickedButton()); r != mrNone)
        return r;
    if (const ModalResult r = buttonResult(box.escapeButton()); r != mrNone)
        return r;
    return mrCancel;
}

} // namespace ui
