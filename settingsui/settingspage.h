#pragma once
// One page of the settings dialog, built from a declarative description:
// a header with a bold heading, then the page's controls in order, each
// bound to a field of one settings table. Consecutive controls of the same
// group share a group box; controls of a named panel share a panel widget
// that page code shows and hides. Pages whose shape differs add their own
// widgets after building.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QBoxLayout;
class QGroupBox;
class QLabel;
class TClientDataSet;
class TDataSource;
class TDBBinding;

enum class CtlKind {
    Edit,
    Password,
    Memo,
    CheckBox,
    Radio,        // radio group: items, optional values
    Pick,         // pick combo: items, optional values
    SortOrder,    // pick combo filled from the sort-order table of the field
    Combo,        // editable combo
    Text,         // a fixed text (caption)
    Placeholders, // list of file-name placeholders (items)
};

struct CtlDesc {
    CtlKind kind;
    QString field; // empty for texts and placeholder lists
    QString caption;
    QString group; // group box the control sits in (empty: the page)
    QStringList items{};
    QStringList values{};
    QString name{};  // object name (for page code and tests)
    QString panel{}; // panel the control sits in (empty: none)
};

struct PageDesc {
    QString caption; // the node text in the dialog's tree
    QString heading;
    QString table; // settings table of the main data module
    std::vector<CtlDesc> controls;
};

class TSettingsPage : public QWidget {
    Q_OBJECT
public:
    // An empty page with the caption (tree node) and header.
    TSettingsPage(const QString &caption, const QString &heading, QWidget *parent = nullptr);
    ~TSettingsPage() override;

    QString Caption() const { return windowTitle(); }
    // Where the page's content goes, below the header.
    QBoxLayout *Body() const { return m_body; }
    // A data source for a table, owned by the page.
    TDataSource *SourceFor(TClientDataSet *table);

    // Builds the controls of the description over `table`.
    void Build(const std::vector<CtlDesc> &controls, TClientDataSet *table);

    // The bound control of a field (first one built), or null.
    TDBBinding *Bound(const QString &field) const;
    template <class T>
    T *BoundAs(const QString &field) const
    {
        return dynamic_cast<T *>(Bound(field));
    }
    // Panels and groups by name.
    QWidget *Panel(const QString &name) const;
    QGroupBox *Group(const QString &name) const;

    // Run by the dialog when the page is destroyed.
    std::function<void()> OnDestroy;

private:
    QWidget *makeControl(const CtlDesc &d, TDataSource *source, QWidget *parent);

    QBoxLayout *m_body;
    std::vector<std::unique_ptr<TDataSource>> m_sources;
    std::map<QString, TDBBinding *> m_bound; // lower-case field
    std::map<QString, QWidget *> m_panels;
    std::map<QString, QGroupBox *> m_groups;
};

// A page from its description, bound to the main data module's table.
TSettingsPage *BuildPage(const PageDesc &desc, QWidget *parent = nullptr);
