/*
 * Makes a bold label out of the label's own default font, touching the size only when scale is not
 * 1.0.
 */
#include "plugins/common/paneltext.h"

#include <QFont>
#include <QLabel>

QLabel *NewHeading(const QString &text, QWidget *parent, double scale)
{
    auto *heading = new QLabel(text, parent);
    QFont font = heading->font();
    font.setBold(true);
    if (scale != 1.0)
        font.setPointSizeF(font.pointSizeF() * scale);
    heading->setFont(font);
    return heading;
}
