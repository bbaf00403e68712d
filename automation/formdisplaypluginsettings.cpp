/*
 * Builds a resizable dialog around a scroll area, into whose content widget a settings panel can
 * be placed. The constructor makes an empty frame; once the panel is a direct child of
 * DisplayContent, TakePanelCaption can find its title, and SetVerticalRange gives the content its
 * height.
 */
#include "automation/formdisplaypluginsettings.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

TFormDisplayPluginSettings::TFormDisplayPluginSettings(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FormDisplayPluginSettings"));
    resize(460, 375);
    auto *layout = new QVBoxLayout(this);
    DisplayArea = new QScrollArea(this);
    DisplayArea->setObjectName(QStringLiteral("DisplayArea"));
    DisplayArea->setWidgetResizable(true);
    DisplayContent = new QWidget();
    DisplayArea->setWidget(DisplayContent); // owned by the scroll area
    layout->addWidget(DisplayArea, 1);

    auto *bottom = new QHBoxLayout();
    bottom->addStretch(1);
    OKButton = new QPushButton(QStringLiteral("&OK"), this);
    CancelButton = new QPushButton(QStringLiteral("&Avbryt"), this);
    OKButton->setDefault(true);
    bottom->addWidget(OKButton);
    bottom->addWidget(CancelButton);
    layout->addLayout(bottom);

    // OK gives 1 and Cancel gives 2, while Escape gives Qt's usual 0. A caller must therefore
    // compare with 1, not test for non-zero.
    connect(OKButton, &QPushButton::clicked, this, [this] { done(1); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { done(2); });
}

TFormDisplayPluginSettings::~TFormDisplayPluginSettings() = default;

void TFormDisplayPluginSettings::SetVerticalRange(int range)
{
    // The minimum height is what makes the area scroll: 600 in a shorter view cannot be squeezed
    // to fit.
    DisplayContent->setMinimumHeight(range);
    DisplayArea->verticalScrollBar()->setRange(0, range);
}

void TFormDisplayPluginSettings::TakePanelCaption()
{
    // Takes the first direct child with a title; if there is none, the dialog keeps its own.
    for (QWidget *panel : DisplayContent->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (!panel->windowTitle().isEmpty()) {
            setWindowTitle(panel->windowTitle());
            return;
        }
}
