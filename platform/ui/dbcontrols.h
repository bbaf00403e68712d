#pragma once
// Data-aware Qt controls (the settings pages are made of them). Each
// control follows one field of a data source's dataset through a field data
// link: it shows the field whenever the record changes, and an operator's
// change puts the dataset into edit state and writes the value into the
// field at once (the record is not posted: the dialog's OK saves it, its
// Cancel throws it away). A control whose dataset cannot be edited refuses
// the change and shows the field again.
#include "platform/dataset/fielddatalink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QButtonGroup;
class QRadioButton;
class QTableView;
class QToolButton;
class TClientDataSet;
class TDataSource;
class DataSetModel;

// What every bound control shares: its link and the edit protocol.
class TDBBinding {
public:
    virtual ~TDBBinding() = default;
    TDataSource *DataSource() const { return m_link.DataSource(); }
    void SetDataSource(TDataSource *source) { m_link.SetDataSource(source); }
    QString DataField() const { return m_link.FieldName(); }
    void SetDataField(const QString &field) { m_link.SetFieldName(field); }
    bool ReadOnly() const { return m_link.ReadOnly(); }
    void SetReadOnly(bool readOnly) { m_link.SetReadOnly(readOnly); }
    TField *Field() const { return m_link.Field(); }
    TFieldDataLink &Link() { return m_link; }
    // Raised after an operator's change has been written to the field.
    std::function<void()> OnChange;

protected:
    TDBBinding();
    virtual void showField() = 0;
    virtual void writeField() = 0;
    // The operator changed the value: edit, write, tell. False (and the
    // field shown again) when the dataset cannot be edited.
    bool userChanged();

    TFieldDataLink m_link;
    bool m_showing = false;
};

class TDBEdit : public QLineEdit, public TDBBinding {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget *parent = nullptr);
    // Input shown as "*" (passwords).
    void SetPassword(bool password) { setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal); }

protected:
    void showField() override;
    void writeField() override;
    void keyPressEvent(QKeyEvent *event) override;
};

class TDBMemo : public QPlainTextEdit, public TDBBinding {
    Q_OBJECT
public:
    explicit TDBMemo(QWidget *parent = nullptr);

protected:
    void showField() override;
    void writeField() override;
};

// Boolean fields store true and false; other fields "1" and "0".
class TDBCheckBox : public QCheckBox, public TDBBinding {
    Q_OBJECT
public:
    explicit TDBCheckBox(const QString &caption, QWidget *parent = nullptr);

protected:
    void showField() override;
    void writeField() override;
};

// Checks the button of `group` that has the id and unchecks the others; an
// id that no button has leaves none checked, which an exclusive group
// allows only while its lock is off.
void checkOnlyButton(QButtonGroup *group, int id);

// A group of radio buttons: item i stores Values[i]; without values, the
// item's caption. A stored value that no item has checks no button.
class TDBRadioGroup : public QGroupBox, public TDBBinding {
    Q_OBJECT
public:
    explicit TDBRadioGroup(const QString &caption, QWidget *parent = nullptr);
    void SetItems(const QStringList &items);
    void SetValues(const QStringList &values);
    const QStringList &Items() const { return m_items; }
    const QStringList &Values() const { return m_values; }
    int ItemIndex() const;
    // As the operator's click on item `index`.
    void Choose(int index);

protected:
    void showField() override;
    void writeField() override;

private:
    void check(int index);
    QStringList m_items;
    QStringList m_values;
    QButtonGroup *m_buttons;
    std::vector<QRadioButton *> m_radios;
};

// A drop-down list whose entry i stores Values[i] (compared ignoring case
// when shown); without values, the entry's position as a number. A stored
// value it cannot show selects no entry; the field keeps it until the
// operator picks one.
class TDBPickCombo : public QComboBox, public TDBBinding {
    Q_OBJECT
public:
    explicit TDBPickCombo(QWidget *parent = nullptr);
    // Refreshes the shown entry from the field.
    void SetItems(const QStringList &items);
    // Does not refresh the shown entry.
    void SetValues(const QStringList &values) { m_values = values; }
    QStringList Items() const;
    const QStringList &Values() const { return m_values; }
    // The stored value of the selected entry ("" without one).
    QString SelectedValue() const;
    // As the operator's pick of entry `index`.
    void Choose(int index);
    // A null field shows the first entry (the sort-order pickers).
    bool NullShowsFirst = false;

protected:
    void showField() override;
    void writeField() override;
    void keyPressEvent(QKeyEvent *event) override;
    void showPopup() override;
    void hidePopup() override;

private:
    QStringList m_values;
    bool m_dropped = false;
};

// An editable combo: the text is the field; the list only offers texts.
class TDBComboBox : public QComboBox, public TDBBinding {
    Q_OBJECT
public:
    explicit TDBComboBox(QWidget *parent = nullptr);

protected:
    void showField() override;
    void writeField() override;
};

// A drop-down list over the rows of another table: shows the list fields of
// the row whose key field equals the field, stores the chosen row's key.
class TDBLookupCombo : public QComboBox, public TDBBinding {
    Q_OBJECT
public:
    explicit TDBLookupCombo(QWidget *parent = nullptr);
    // keyField and ';'-separated listFields of `list`.
    void SetList(TClientDataSet *list, const QString &keyField, const QString &listFields);
    // Reads the rows of the list table again.
    void RefreshList();
    void Choose(int index);

protected:
    void showField() override;
    void writeField() override;

private:
    TClientDataSet *m_list = nullptr;
    QString m_keyField;
    QStringList m_listFields;
    QStringList m_keys;
};

// A grid over a table with a small navigator (add, delete, post, cancel).
// Columns: the given fields with their captions; every other field hidden.
// A record being added is a row of the grid to type into; a value a cell
// refuses is reported, and so is every error of a navigator command.
class TDBGrid : public QWidget {
    Q_OBJECT
public:
    struct Column {
        QString field;
        QString caption;
        int width = 0;
        bool check = false; // shown as a check box: ticked = 1, not ticked = 0
    };
    TDBGrid(TDataSource *source, const std::vector<Column> &columns, bool navigator, QWidget *parent = nullptr);
    QTableView *View() const { return m_view; }
    DataSetModel *Model() const { return m_model; }
    // Writes a cell still being typed into its field.
    void CommitEdit();
    // Asked before a row is deleted through the navigator; false keeps it.
    std::function<bool()> ConfirmDelete;

private:
    TDataSource *m_source;
    QTableView *m_view;
    DataSetModel *m_model;
};
