#pragma once
// The dialog that shows one plug-in's settings panel: a scroll box
// (DisplayArea) above a bottom panel with "&OK" (modal result 1) and
// "&Avbryt" (modal result 2).
#include <QDialog>

class QScrollArea;
class QPushButton;
class QWidget;

class TFormDisplayPluginSettings : public QDialog {
    Q_OBJECT
public:
    explicit TFormDisplayPluginSettings(QWidget *owner = nullptr);
    ~TFormDisplayPluginSettings() override;

    QScrollArea *DisplayArea = nullptr;
    // The widget inside DisplayArea that holds the plug-in's panel.
    QWidget *DisplayContent = nullptr;
    QPushButton *OKButton = nullptr;
    QPushButton *CancelButton = nullptr;
    // Vertical scroll range of DisplayArea.
    void SetVerticalRange(int range);
    // The dialog takes the caption of the plug-in's panel shown in it.
    void TakePanelCaption();
};
