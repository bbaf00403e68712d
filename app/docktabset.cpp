/*
 * Shows docked pages beside a vertical strip of tabs, where opening one page hides the others.
 * dock() appends a page and its tab together, and tabClicked relies on both having the same index.
 */
#include "app/docktabset.h"

#include <QHBoxLayout>
#include <QTabBar>
#include <QVBoxLayout>

TDockTabSet::TDockTabSet(QWidget *parent) : QWidget(parent), m_tabs(new QTabBar(this)), m_area(new QWidget(this))
{
    setObjectName(QStringLiteral("DockTabSet1"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *strip = new QVBoxLayout;
    strip->setContentsMargins(0, 0, 0, 0);
    m_tabs->setShape(QTabBar::RoundedWest);
    m_tabs->setDocumentMode(true);
    m_tabs->setExpanding(false);
    m_tabs->setFixedWidth(24);
    strip->addWidget(m_tabs);
    strip->addStretch(1);
    layout->addLayout(strip);
    auto *area = new QVBoxLayout(m_area);
    area->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_area, 1);
    m_area->hide();
    // tabBarClicked also fires for the tab that is already current, which is what lets a second
    // click fold its page away.
    connect(m_tabs, &QTabBar::tabBarClicked, this, &TDockTabSet::tabClicked);
}

void TDockTabSet::dock(QWidget *page)
{
    page->setParent(m_area);
    // Turns a former top-level window into an embedded child; changing the flags hides it, hence
    // the show() below.
    page->setWindowFlags(Qt::Widget);
    m_area->layout()->addWidget(page);
    m_pages.push_back(page);
    m_tabs->addTab(page->windowTitle());
    page->show();
    open(page);
}

void TDockTabSet::collapse(QWidget *page)
{
    if (!page)
        return;
    page->hide();
    bool anyOpen = false;
    for (QWidget *p : m_pages)
        anyOpen = anyOpen || !p->isHidden();
    m_area->setVisible(anyOpen);
}

// A null page hides all pages and the area.
void TDockTabSet::open(QWidget *page)
{
    for (QWidget *p : m_pages)
        p->setVisible(p == page);
    m_area->setVisible(page != nullptr);
}

// isHidden() reads the widget's own state, whereas isVisible() would also be false while the main
// window is not shown.
bool TDockTabSet::isOpen(QWidget *page) const { return page && !page->isHidden() && !m_area->isHidden(); }

void TDockTabSet::tabClicked(int index)
{
    // A click beside the tabs arrives as index -1.
    if (index < 0 || index >= count())
        return;
    QWidget *page = m_pages.at(size_t(index));
    if (isOpen(page))
        collapse(page);
    else
        open(page);
}
