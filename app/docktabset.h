#pragma once
// A tab strip on the window's left edge that holds docked tool windows
// collapsed to their tabs: selecting a tab opens its page beside the strip,
// selecting it again (or collapse()) folds the page back to its tab.
#include <QWidget>
#include <vector>

class QTabBar;

class TDockTabSet : public QWidget {
    Q_OBJECT
public:
    explicit TDockTabSet(QWidget *parent = nullptr);

    // Docks the page (the strip's owner keeps it alive through Qt's
    // parenting); its window title is the tab's text.
    void dock(QWidget *page);
    // Folds the page to its tab.
    void collapse(QWidget *page);
    void open(QWidget *page);
    bool isOpen(QWidget *page) const;
    int count() const { return int(m_pages.size()); }
    QTabBar *tabs() const { return m_tabs; }

private:
    void tabClicked(int index);

    QTabBar *m_tabs;
    QWidget *m_area;
    std::vector<QWidget *> m_pages;
};
