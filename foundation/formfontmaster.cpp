#include "foundation/formfontmaster.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>

TFormFontMaster::TFormFontMaster(QWidget *owner) : QObject(owner), form_(owner)
{
    // The desktop's general font (its icon-title font); the application's
    // default font when the desktop reports none.
    desktopIconFont_ = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (desktopIconFont_.family().isEmpty())
        desktopIconFont_ = QApplication::font();
    if (form_)
        form_->installEventFilter(this);
}

bool TFormFontMaster::eventFilter(QObject *watched, QEvent *event)
{
    // The form is complete when it is polished for its first showing.
    if (watched == form_ && !applied_ && (event->type() == QEvent::Polish || event->type() == QEvent::Show))
        apply();
    return QObject::eventFilter(watched, event);
}

void TFormFontMaster::apply()
{
    applied_ = true;
    if (!form_ || !form_->isWindow())
        return;
    designedFont_ = form_->font();
    form_->setFont(desktopIconFont_);
}
