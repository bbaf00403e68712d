/*
 * Builds a white panel holding one bold, scaled label, and hands back its parts for the caller to
 * extend.
 */
#include "platform/ui/headerpanel.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>

THeaderPanel makeHeaderPanel(QWidget *parent, const QString &heading, double scale, int stretch)
{
    auto *frame = new QFrame(parent);
    // A plain child widget leaves its background unpainted by default, so the white set below
    // would not show.
    frame->setAutoFillBackground(true);
    QPalette pal = frame->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    frame->setPalette(pal);
    auto *layout = new QHBoxLayout(frame);
    auto *title = new QLabel(heading, frame);
    QFont bold = title->font();
    bold.setBold(true);
    // A 10 point font with a scale of 1.5 becomes 15 points.
    bold.setPointSizeF(bold.pointSizeF() * scale);
    title->setFont(bold);
    layout->addWidget(title, stretch);
    return {frame, layout, title};
}
