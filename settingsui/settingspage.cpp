/*
 * Turns a list of control descriptions into a page of data-bound widgets, laid out in group boxes,
 * panels and rows. BuildPage looks up the table; Build then walks the descriptions once, in order,
 * picks the layout for each and lets makeControl create the widget and bind it through a data
 * source of the page. What is made goes into maps, from which Bound, Panel and Group answer page
 * code, so they find nothing before Build has run.
 */
#include "settingsui/settingspage.h"

#include "app/maindm.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/ui/dbcontrols.h"
#include "platform/ui/headerpanel.h"
#include "settingsui/sortorders.h"

#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

// The caption is kept as the window title, which Caption() reads back. m_body is the layout of an
// inner widget, not of the page itself; that widget has stretch 1 and takes the height the header
// leaves.
TSettingsPage::TSettingsPage(const QString &caption, const QString &heading, QWidget *parent) : QWidget(parent)
{
    setWindowTitle(caption);
    setObjectName(caption);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const THeaderPanel header = makeHeaderPanel(this, heading, 1.15, 1);
    header.frame->setObjectName(QStringLiteral("HeaderPanel"));
    header.title->setObjectName(QStringLiteral("Heading"));
    header.title->setWordWrap(true);
    outer->addWidget(header.frame);
    auto *body = new QWidget(this);
    m_body = new QVBoxLayout(body);
    outer->addWidget(body, 1);
}

// OnDestroy runs first, while controls and sources still exist. The children are deleted by hand
// because m_sources, a member, is destroyed after this body but before the QWidget base class,
// which would otherwise delete the children when their sources are already gone.
TSettingsPage::~TSettingsPage()
{
    if (OnDestroy)
        OnDestroy();
    // The controls unlink from the sources before the sources go.
    const auto children = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *w : children)
        delete w;
}

// One source per table: a second call with the same table gives the same source. The vector holds
// pointers, so a source already handed out keeps its address when the vector grows.
TDataSource *TSettingsPage::SourceFor(TClientDataSet *table)
{
    for (const auto &s : m_sources)
        if (s->DataSet() == table)
            return s.get();
    m_sources.push_back(std::make_unique<TDataSource>(table));
    return m_sources.back().get();
}

TDBBinding *TSettingsPage::Bound(const QString &field) const
{
    const auto it = m_bound.find(field.toLower());
    return it == m_bound.end() ? nullptr : it->second;
}

QWidget *TSettingsPage::Panel(const QString &name) const
{
    const auto it = m_panels.find(name);
    return it == m_panels.end() ? nullptr : it->second;
}

QGroupBox *TSettingsPage::Group(const QString &name) const
{
    const auto it = m_groups.find(name);
    return it == m_groups.end() ? nullptr : it->second;
}

// Here b is the binding side of the same control as w. Text and Placeholders leave it null and
// stay unbound. A sort-order control reads the table's name through source, so source has to be
// set for that kind.
QWidget *TSettingsPage::makeControl(const CtlDesc &d, TDataSource *source, QWidget *parent)
{
    QWidget *w = nullptr;
    TDBBinding *b = nullptr;
    switch (d.kind) {
    case CtlKind::Edit:
    case CtlKind::Password: {
        auto *e = new TDBEdit(parent);
        e->SetPassword(d.kind == CtlKind::Password);
        w = e;
        b = e;
        break;
    }
    case CtlKind::Memo: {
        auto *m = new TDBMemo(parent);
        m->setMinimumHeight(60);
        m->setMaximumHeight(90);
        w = m;
        b = m;
        break;
    }
    case CtlKind::CheckBox: {
        auto *c = new TDBCheckBox(d.caption, parent);
        w = c;
        b = c;
        break;
    }
    case CtlKind::Radio: {
        auto *r = new TDBRadioGroup(d.caption, parent);
        r->SetItems(d.items);
        r->SetValues(d.values);
        w = r;
        b = r;
        break;
    }
    case CtlKind::Pick:
    case CtlKind::SortOrder: {
        auto *p = new TDBPickCombo(parent);
        if (d.kind == CtlKind::SortOrder) {
            const auto choices = sortorders::forField(source->DataSet()->Name(), d.field);
            p->SetValues(choices.values);
            p->SetItems(choices.names);
            p->NullShowsFirst = true;
        } else {
            p->SetValues(d.values);
            p->SetItems(d.items);
        }
        w = p;
        b = p;
        break;
    }
    case CtlKind::Combo: {
        auto *c = new TDBComboBox(parent);
        c->addItems(d.items);
        w = c;
        b = c;
        break;
    }
    case CtlKind::Text: {
        auto *l = new QLabel(d.caption, parent);
        l->setWordWrap(true);
        w = l;
        break;
    }
    case CtlKind::Placeholders: {
        auto *l = new QListWidget(parent);
        l->addItems(d.items);
        // Room for one row more than there are items, plus 6 pixels: four items at 20 pixels a row
        // give 20 * 5 + 6 = 106.
        l->setMaximumHeight(l->sizeHintForRow(0) * (int(d.items.size()) + 1) + 6);
        w = l;
        break;
    }
    }
    if (!d.name.isEmpty())
        w->setObjectName(d.name);
    else if (!d.field.isEmpty())
        w->setObjectName(d.field);
    if (b) {
        b->SetDataSource(source);
        b->SetDataField(d.field);
        // When two controls share a field both are bound, but the first one built stays the one
        // Bound returns.
        if (!m_bound.count(d.field.toLower()))
            m_bound[d.field.toLower()] = b;
    }
    return w;
}

void TSettingsPage::Build(const std::vector<CtlDesc> &controls, TClientDataSet *table)
{
    TDataSource *source = table ? SourceFor(table) : nullptr;
    QString currentGroup;
    QVBoxLayout *groupLayout = nullptr;
    QString currentPanel;
    QVBoxLayout *panelLayout = nullptr;
    QHBoxLayout *pairRow = nullptr;
    QBoxLayout *pairTarget = nullptr;
    CtlKind pairKind = CtlKind::Radio;
    for (const CtlDesc &d : controls) {
        // For ungrouped controls groupLayout is null, so this branch runs each time and clears
        // currentPanel; their panel is then found again by name below. A group that returns after
        // another one gets a new box: A, B, A makes three boxes, and Group("A") gives the last.
        if (d.group != currentGroup || !groupLayout) {
            currentGroup = d.group;
            currentPanel.clear();
            panelLayout = nullptr;
            if (d.group.isEmpty()) {
                groupLayout = nullptr;
            } else {
                auto *box = new QGroupBox(d.group, this);
                box->setObjectName(d.group);
                m_groups[d.group] = box;
                groupLayout = new QVBoxLayout(box);
                m_body->addWidget(box);
            }
        }
        QBoxLayout *target = groupLayout ? static_cast<QBoxLayout *>(groupLayout) : m_body;
        if (d.panel != currentPanel) {
            currentPanel = d.panel;
            panelLayout = nullptr;
            if (!d.panel.isEmpty()) {
                // A panel is made once per name, where it is first mentioned. Later controls
                // naming it join it there, even from another group.
                QWidget *panel = Panel(d.panel);
                if (!panel) {
                    panel = new QWidget(this);
                    panel->setObjectName(d.panel);
                    m_panels[d.panel] = panel;
                    panelLayout = new QVBoxLayout(panel);
                    panelLayout->setContentsMargins(0, 0, 0, 0);
                    target->addWidget(panel);
                } else {
                    panelLayout = static_cast<QVBoxLayout *>(panel->layout());
                }
            }
        }
        if (panelLayout)
            target = panelLayout;
        QWidget *parent = target->parentWidget() ? target->parentWidget() : this;
        const bool captionAbove = !d.caption.isEmpty() && d.kind == CtlKind::Memo;
        const bool captionBeside = !d.caption.isEmpty()
            && (d.kind == CtlKind::Edit || d.kind == CtlKind::Password || d.kind == CtlKind::Pick
                || d.kind == CtlKind::SortOrder || d.kind == CtlKind::Combo);
        if (captionAbove) {
            auto *label = new QLabel(d.caption, parent);
            label->setWordWrap(true);
            target->addWidget(label);
        }
        QWidget *w = makeControl(d, source, parent);
        if (captionBeside) {
            // Caption on the left, the control on the right.
            auto *row = new QHBoxLayout;
            auto *label = new QLabel(d.caption, parent);
            label->setWordWrap(true);
            label->setMinimumWidth(220);
            label->setMaximumWidth(340);
            row->addWidget(label);
            row->addWidget(w, 1);
            // A lone control in the open pair row gets an empty stretch beside it, so that it does
            // not spread over the full width.
            if (pairRow && pairRow->count() == 1)
                pairRow->addStretch(1);
            pairRow = nullptr;
            target->addLayout(row);
            continue;
        }
        // Radio groups and check boxes that follow each other share rows of
        // two, so that a page needs less height.
        const bool pairable = d.kind == CtlKind::Radio || d.kind == CtlKind::CheckBox;
        // Joins the open row only if that has room, lies in the same layout and holds the same
        // kind. Of three check boxes in one group, the first opens a row, the second brings its
        // count to 2, and the third opens another, closed by the next control or after the loop.
        if (pairable && pairRow && pairTarget == target && pairRow->count() < 2 && pairKind == d.kind) {
            pairRow->addWidget(w, 1, Qt::AlignTop);
        } else if (pairable) {
            if (pairRow && pairRow->count() == 1)
                pairRow->addStretch(1);
            pairRow = new QHBoxLayout;
            pairKind = d.kind;
            pairRow->addWidget(w, 1, Qt::AlignTop);
            pairTarget = target;
            target->addLayout(pairRow);
        } else {
            if (pairRow && pairRow->count() == 1)
                pairRow->addStretch(1);
            pairRow = nullptr;
            target->addWidget(w);
        }
    }
    if (pairRow && pairRow->count() == 1)
        pairRow->addStretch(1);
    // Keeps the controls at the top when the page is taller than they need. Widgets appended to
    // Body() later come below this stretch.
    m_body->addStretch(1);
}

TSettingsPage *BuildPage(const PageDesc &desc, QWidget *parent)
{
    auto *page = new TSettingsPage(desc.caption, desc.heading, parent);
    TClientDataSet *table = MainDM ? MainDM->settingsTable(desc.table) : nullptr;
    page->Build(desc.controls, table);
    return page;
}
