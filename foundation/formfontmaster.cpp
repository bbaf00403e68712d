#include "foundation/formfontmaster.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>

TFormFontMaster::TFormFontMaster(QWidget *owner) : QObject(owner), m_form(owner)
{
    // The desktop's general font (its icon-title font); the application's
    // default font when the desktop reports none.
    m_desktopIconFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (m_desktopIconFont.family().isEmpty())
        m_desktopIconFont = QApplication::font();
    if (m_form)
        m_form->installEventFilter(this);
}

bool TFormFontMaster::eventFilter(QObject *watched, QEvent *event)
{
    // The form is complete when it is polished for its first showing.
    if (watched == m_form && !m_applied && (event->type() == QEvent::Polish || event->type() == QEvent::Show))
        apply();
    return QObject::eventFilter(watched, event);
}

void TFormFontMaster::apply()
{
    m_applied = true;
    if (!m_form || !m_form->isWindow())
        return;
    m_designedFont = m_form->font();
    m_form->setFont(m_desktopIconFont);
}
