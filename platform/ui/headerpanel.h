#pragma once
// The white band with a bold heading at the top of the settings dialog, its
// pages, the rule maker and the script editor.
class QFrame;
class QHBoxLayout;
class QLabel;
class QString;
class QWidget;

struct THeaderPanel {
    QFrame *frame;
    QHBoxLayout *layout;
    QLabel *title;
};

// A white panel on `parent` whose row layout holds the heading in bold, its
// font `scale` times the usual size, with the given stretch. The caller names
// the widgets, adds more to the row and places the panel.
THeaderPanel makeHeaderPanel(QWidget *parent, const QString &heading, double scale, int stretch);
