#pragma once
// Texts shared by the plug-ins' settings panels.
#include <QString>

class QLabel;
class QWidget;

// The heading of a settings panel: bold, its point size times `scale`.
QLabel *NewHeading(const QString &text, QWidget *parent, double scale = 1.0);
