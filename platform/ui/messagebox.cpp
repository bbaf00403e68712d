/*
 * Turns a message request into a QMessageBox and, once that box has closed, into the result of the
 * button that ended it. The two halves meet in a dynamic property: createMessageBox stores a
 * result on each button, and buttonResult reads it back, so that Qt's own button codes never reach
 * the caller. A caller creates the box, runs it, and asks boxResult while the box still exists.
 */
#include "platform/ui/messagebox.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace ui {

namespace {

// Written and read under this one name; a mismatch would make buttonResult give mrNone for the
// buttons of these boxes.
constexpr const char *kResultProperty = "kvlModalResult";

// NoButton means that Qt has no standard button of this kind, as with All; createMessageBox then
// adds one by its caption.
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

// A text taller than most of the screen (every section of a settings file
// failing) goes into a scrolling area, so that the buttons stay on screen.
void scrollLongText(QMessageBox &box)
{
    // The label is found by the object name Qt gives it internally. If that name or the grid
    // layout is not there, the box keeps its ordinary form.
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    const QScreen *screen = box.screen() ? box.screen() : QGuiApplication::primaryScreen();
    if (!label || !grid || !screen)
        return;
    const QRect area = screen->availableGeometry();
    const int limit = area.height() / 2;
    // On an area 1920 wide the text gets at most 1280; a label that asks for 300 is measured at
    // 420.
    const int width = std::min(area.width() * 2 / 3, std::max(label->sizeHint().width(), 420));
    const int height = label->wordWrap() ? label->heightForWidth(width) : label->sizeHint().height();
    // The larger of the wrapped height and the label's own hint decides. With 1040 available the
    // limit is 520, so a text 500 high stays as it is and one of 600 scrolls.
    if (std::max(height, label->sizeHint().height()) <= limit)
        return;
    const int at = grid->indexOf(label);
    int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
    grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
    // The label's cell is read before it leaves the grid, because the scroll area has to take the
    // same place and span.
    grid->removeWidget(label);
    auto *scroll = new QScrollArea(&box);
    scroll->setObjectName(QStringLiteral("MessageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the horizontal bar switched off, long lines must wrap or their ends could not be
    // reached.
    label->setWordWrap(true);
    scroll->setWidget(label);
    // The scroll bar's width is added so that it does not eat into the width measured for the
    // text.
    scroll->setFixedSize(width + scroll->verticalScrollBar()->sizeHint().width(), limit);
    grid->addWidget(scroll, row, column, rowSpan, columnSpan);
}

} // namespace

std::unique_ptr<QMessageBox> createMessageBox(const MessageDialogRequest &request, QWidget *parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(iconFor(request.type));
    box->setWindowTitle(request.title.isEmpty() ? QGuiApplication::applicationDisplayName() : request.title);
    box->setText(request.text);
    box->setProperty("helpContext", request.helpContext);
    // Must follow setText, since it measures the label with its final text.
    scrollLongText(*box);

    QPushButton *defaultButton = nullptr;
    for (const DialogButton &b : request.buttons) {
        QPushButton *button = nullptr;
        const QMessageBox::StandardButton std = standardFor(b.button);
        if (std != QMessageBox::NoButton) {
            button = box->addButton(std);
            if (!b.caption.isEmpty())
                button->setText(b.caption);
        } else {
            // The role only satisfies Qt here; the result comes from the property set below.
            button =
                box->addButton(b.caption.isEmpty() ? toolkitCaption(b.button) : b.caption, QMessageBox::AcceptRole);
        }
        button->setProperty(kResultProperty, static_cast<int>(resultOf(b.button)));
        // A button only becomes the default when the request says so.
        button->setAutoDefault(false);
        button->setDefault(false);
        if (request.defaultButton && *request.defaultButton == b.button)
            defaultButton = button;
    }
    // The default is applied after the loop, when all the buttons have had their default state
    // cleared.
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
    // A button without the property gives an invalid variant, which is told apart here from a
    // stored number.
    return v.isValid() ? static_cast<ModalResult>(v.toInt()) : mrNone;
}

ModalResult boxResult(const QMessageBox &box)
{
    // The clicked button comes first; a button that carries no result counts as no answer and lets
    // the next step decide.
    if (const ModalResult r = buttonResult(box.clickedButton()); r != mrNone)
        return r;
    if (const ModalResult r = buttonResult(box.escapeButton()); r != mrNone)
        return r;
    return mrCancel;
}

} // namespace ui
