/*
 * Ties edit widgets and a grid to the fields of a dataset, in both directions. For the
 * single-field controls a data change arrives through the binding's link and calls showField,
 * while a change by the operator goes through userChanged, which puts the record in edit and has
 * writeField store the widget's value. A flag in the binding keeps the first path from setting off
 * the second. The grid works on whole rows instead: its view, a caption proxy and the dataset
 * model keep the current row in step, and leaving a row, Return or a navigator button posts it.
 * Errors on the operator's path are caught by RunGuarded.
 */
#include "platform/ui/dbcontrols.h"

#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasetmodel.h"
#include "platform/dataset/datasource.h"
#include "platform/dataset/field.h"
#include "platform/ui/guardedcommand.h"
#include "platform/ui/messagedlgsv.h"

#include <QAbstractItemView>
#include <algorithm>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSet>
#include <QSignalBlocker>
#include <QTableView>
#include <QTimer>
#include <utility>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Position of the first entry equal to the text apart from case, or -1, which the combo boxes show
// as no entry.
int indexIgnoringCase(const QStringList &list, const QString &text)
{
    for (int i = 0; i < list.size(); ++i)
        if (list[i].compare(text, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace

// ---- TDBBinding --------------------------------------------------------

TDBBinding::TDBBinding()
{
    // m_showing is set while showField fills the widget, since some widgets signal a change for
    // values set by code too; userChanged then returns at once. The flag is also cleared when
    // showField raises, or the control would ignore the operator from then on.
    m_link.OnDataChange = [this] {
        m_showing = true;
        try {
            showField();
        } catch (...) {
            m_showing = false;
            throw;
        }
        m_showing = false;
    };
    m_link.OnUpdateData = [this] { writeField(); };
}

// Called by the controls after the operator has changed the widget. Returns true only when the
// field has taken the value; on false the caller may still have to put its own display back. The
// order matters: the record must be in edit before the change is marked and written.
bool TDBBinding::userChanged()
{
    if (m_showing)
        return false;
    bool taken = false;
    const bool ran = RunGuarded([&] {
        // Without a field, or when the dataset does not go into edit, the link is reset so that
        // the widget drops what was typed.
        if (!m_link.Field() || !m_link.Edit()) {
            m_link.Reset();
            return;
        }
        m_link.Modified();
        try {
            m_link.UpdateRecord();
        } catch (...) {
            // A value the field refuses (a number field given letters): the
            // field keeps its value and shows it again.
            m_link.Reset();
            throw;
        }
        taken = true;
        if (OnChange)
            OnChange();
    });
    return ran && taken;
}

// ---- TDBEdit -----------------------------------------------------------

TDBEdit::TDBEdit(QWidget *parent) : QLineEdit(parent)
{
    // textEdited comes only from the operator's typing, not from setText. The validator is present
    // only once a whole-number field has been shown, so in a text field a lone "-" is written like
    // any other text.
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        // A sign alone is a number still being typed.
        if (text == QLatin1String("-") && validator())
            return;
        userChanged();
    });
}

void TDBEdit::showField()
{
    TField *f = Field();
    const QString text = f ? f->AsString() : QString();
    // The length limit is set before the text, because QLineEdit cuts the text to the limit in
    // force.
    if (f && f->IsString() && !f->IsBlob() && f->Size() > 0)
        setMaxLength(f->Size());
    const bool whole = f && (f->DataType() == ftInteger || f->DataType() == ftLargeint);
    if (whole && !validator()) {
        // Allows an optional minus and up to 19 digits, as many as the largest signed 64-bit
        // number has. An empty text and a lone "-" match too, so the operator can clear the field
        // or begin a negative number.
        static const QRegularExpression number(QStringLiteral("-?[0-9]{0,19}"));
        setValidator(new QRegularExpressionValidator(number, this));
    }
    // setText moves the cursor to the end, so it is left out when the text is the same. Otherwise,
    // showing the field again while the operator types in the middle would make the cursor jump.
    if (text != this->text())
        setText(text);
}

void TDBEdit::writeField() { Field()->SetAsString(text()); }

void TDBEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && DataSource() && DataSource()->DataSet()
        && (DataSource()->State() == dsEdit || DataSource()->State() == dsInsert)) {
        // Escape throws the record's pending edit away.
        RunGuarded([this] { DataSource()->DataSet()->Cancel(); });
        // Accepted so that the same Escape does not go on to close the dialog around the control.
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// ---- TDBMemo -----------------------------------------------------------

TDBMemo::TDBMemo(QWidget *parent) : QPlainTextEdit(parent)
{
    // textChanged also fires for setPlainText in showField; m_showing in the binding keeps that
    // from being written back as an edit.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { userChanged(); });
}

void TDBMemo::showField()
{
    const QString text = Field() ? Field()->AsString() : QString();
    // setPlainText resets the cursor and the undo history, so it is called only when the text
    // differs.
    if (text != toPlainText())
        setPlainText(text);
}

void TDBMemo::writeField() { Field()->SetAsString(toPlainText()); }

// ---- TDBCheckBox -------------------------------------------------------

TDBCheckBox::TDBCheckBox(const QString &caption, QWidget *parent) : QCheckBox(caption, parent)
{
    // clicked comes from the operator and not from setChecked, so showing a record does not start
    // an edit.
    connect(this, &QCheckBox::clicked, this, [this] { userChanged(); });
}

void TDBCheckBox::showField()
{
    TField *f = Field();
    bool on = false;
    // A null field shows as unchecked. In a field that is not boolean only the text "1", blanks
    // aside, counts as checked; this is what writeField stores.
    if (f && !f->IsNull())
        on = f->DataType() == ftBoolean ? f->AsBoolean() : f->AsString().trimmed() == QLatin1String("1");
    setChecked(on);
}

void TDBCheckBox::writeField()
{
    TField *f = Field();
    if (f->DataType() == ftBoolean)
        f->SetAsBoolean(isChecked());
    else
        f->SetAsString(isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

// ---- TDBRadioGroup -----------------------------------------------------

TDBRadioGroup::TDBRadioGroup(const QString &caption, QWidget *parent)
    : QGroupBox(caption, parent),
      m_buttons(new QButtonGroup(this))
{
    new QVBoxLayout(this);
    connect(m_buttons, &QButtonGroup::idClicked, this, [this](int) { userChanged(); });
}

// Builds the buttons anew. Each gets its index in items as its id in the group, and ItemIndex, the
// lookup in m_values and check all rely on that. An active link is reset at the end because the
// new buttons start unchecked.
void TDBRadioGroup::SetItems(const QStringList &items)
{
    for (QRadioButton *r : m_radios)
        delete r;
    m_radios.clear();
    m_items = items;
    for (int i = 0; i < items.size(); ++i) {
        auto *r = new QRadioButton(items[i], this);
        m_buttons->addButton(r, i);
        layout()->addWidget(r);
        m_radios.push_back(r);
    }
    if (m_link.Active())
        m_link.Reset();
}

// Values stand beside the items by position and are what the field stores. With items Ja, Nej and
// values J, N the second button writes "N"; without values it writes "Nej".
void TDBRadioGroup::SetValues(const QStringList &values)
{
    m_values = values;
    if (m_link.Active())
        m_link.Reset();
}

int TDBRadioGroup::ItemIndex() const { return m_buttons->checkedId(); }

// An exclusive group does not let its checked button be unchecked, so exclusivity is lifted while
// the buttons are set and then restored. An id that no button has, such as -1, leaves them all
// unchecked.
void checkOnlyButton(QButtonGroup *group, int id)
{
    const bool exclusive = group->exclusive();
    group->setExclusive(false);
    for (QAbstractButton *button : group->buttons())
        button->setChecked(group->id(button) == id);
    group->setExclusive(exclusive);
}

void TDBRadioGroup::check(int index) { checkOnlyButton(m_buttons, index); }

// Does by code what a click does. The button is checked first because writeField reads the choice
// from the group; if the change is refused, the earlier choice comes back.
void TDBRadioGroup::Choose(int index)
{
    const int before = ItemIndex();
    check(index);
    if (!userChanged())
        check(before);
}

void TDBRadioGroup::showField()
{
    int index = -1;
    if (TField *f = Field()) {
        const QString text = f->AsString();
        // The match is exact, case included. A text that is not found, or a value beyond the last
        // button, shows no choice.
        index = m_values.isEmpty() ? m_items.indexOf(text) : m_values.indexOf(text);
        if (index >= int(m_radios.size()))
            index = -1;
    }
    check(index);
}

void TDBRadioGroup::writeField()
{
    const int i = ItemIndex();
    QString text;
    if (i >= 0)
        text = !m_values.isEmpty() ? (i < m_values.size() ? m_values[i] : QString()) : m_items.value(i);
    Field()->SetAsString(text);
}

// ---- TDBPickCombo ------------------------------------------------------

TDBPickCombo::TDBPickCombo(QWidget *parent) : QComboBox(parent)
{
    setEditable(false);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated is sent for a choice by the operator, even of the entry already shown, but not by
    // setCurrentIndex. A refused choice is replaced by the field's own value.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int) {
        if (!userChanged())
            m_link.Reset();
    });
}

void TDBPickCombo::SetItems(const QStringList &items)
{
    {
        // Filling an empty combo box makes its first entry current. With signals blocked and the
        // index set to -1, that does not look like a choice to connected code.
        const QSignalBlocker block(this);
        clear();
        addItems(items);
        setCurrentIndex(-1);
    }
    if (m_link.Active())
        m_link.Reset();
}

QStringList TDBPickCombo::Items() const
{
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items.append(itemText(i));
    return items;
}

// The value of the chosen entry, or its index as text where no value is given: entry 2 without
// values gives "2". Empty when nothing is chosen.
QString TDBPickCombo::SelectedValue() const
{
    const int i = currentIndex();
    if (i < 0)
        return QString();
    return !m_values.isEmpty() && i < m_values.size() ? m_values[i] : QString::number(i);
}

// Sets the entry before sending activated, because the handler from the constructor leads to
// writeField, which reads currentIndex.
void TDBPickCombo::Choose(int index)
{
    setCurrentIndex(index);
    emit activated(index);
}

void TDBPickCombo::showField()
{
    // While the list is open, a data change must not move the entry under the operator.
    if (m_dropped)
        return;
    int index = -1;
    if (TField *f = Field()) {
        const QString text = f->AsString();
        // The null test comes first, since a null field's text would otherwise be looked up like
        // any other. With values the text is matched ignoring case; without them it is read as the
        // entry's index, so "2" shows the third entry.
        if (NullShowsFirst && f->IsNull()) {
            index = 0;
        } else if (!m_values.isEmpty()) {
            index = indexIgnoringCase(m_values, text);
        } else if (!text.isEmpty()) {
            bool ok = false;
            const int n = text.trimmed().toInt(&ok);
            // A text that is no whole number shows no entry (never raises).
            index = ok ? n : -1;
        }
        if (index >= count())
            index = -1;
    }
    const QSignalBlocker block(this);
    setUpdatesEnabled(false);
    setCurrentIndex(index);
    setUpdatesEnabled(true);
}

void TDBPickCombo::writeField()
{
    const int i = currentIndex();
    if (!m_values.isEmpty() && i >= 0 && i < m_values.size())
        Field()->SetAsString(m_values[i]);
    else
        Field()->SetAsString(QString::number(i));
}

void TDBPickCombo::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Shows the field's value again, but leaves the record's edit pending, unlike Escape in
        // TDBEdit.
        m_link.Reset();
        event->accept();
        return;
    }
    // Up and Down would change the entry even with the list closed, so they are swallowed when the
    // field cannot be modified.
    if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && !m_link.CanModify()) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void TDBPickCombo::showPopup()
{
    // The record goes into edit before m_dropped is set, so a data change caused by that can still
    // refresh the entry.
    m_link.Edit();
    m_dropped = true;
    QComboBox::showPopup();
}

void TDBPickCombo::hidePopup()
{
    QComboBox::hidePopup();
    // Cleared before the reset, because showField returns at once while it is set. The reset
    // brings back the field's value when the record did not stay in edit.
    m_dropped = false;
    if (!m_link.Editing())
        m_link.Reset();
}

// ---- TDBComboBox -------------------------------------------------------

TDBComboBox::TDBComboBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    // currentTextChanged fires for typing, for a chosen entry and for setEditText alike; m_showing
    // sorts out the changes made by showField.
    connect(this, &QComboBox::currentTextChanged, this, [this] { userChanged(); });
}

void TDBComboBox::showField()
{
    const QString text = Field() ? Field()->AsString() : QString();
    if (text != currentText())
        setEditText(text);
}

void TDBComboBox::writeField() { Field()->SetAsString(currentText()); }

// ---- TDBLookupCombo ----------------------------------------------------

TDBLookupCombo::TDBLookupCombo(QWidget *parent) : QComboBox(parent)
{
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int) {
        if (!userChanged())
            m_link.Reset();
    });
}

// listFields names the fields to show, divided by ';'. The entries are copied from the list at
// this moment, so a later change in the list shows only after RefreshList has run again.
void TDBLookupCombo::SetList(TClientDataSet *list, const QString &keyField, const QString &listFields)
{
    m_list = list;
    m_keyField = keyField;
    m_listFields = listFields.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    RefreshList();
}

// Adds one key to m_keys for each entry, so an entry's index also finds its key. Shown fields the
// list does not have are left out; without the key field, or with a closed list, the combo box
// stays empty.
void TDBLookupCombo::RefreshList()
{
    {
        const QSignalBlocker block(this);
        clear();
        m_keys.clear();
        if (m_list && m_list->Active()) {
            TField *key = m_list->FindField(m_keyField);
            std::vector<TField *> shown;
            for (const QString &name : m_listFields)
                if (TField *f = m_list->FindField(name))
                    shown.push_back(f);
            if (key) {
                for (int row = 0; row < m_list->RecordCount(); ++row) {
                    QStringList parts;
                    for (TField *f : shown)
                        parts.append(m_list->TextAtRow(row, f->Index()));
                    m_keys.append(m_list->TextAtRow(row, key->Index()));
                    // Several fields are joined with two blanks: 10 and Bult show as "10  Bult".
                    addItem(parts.join(QLatin1String("  ")));
                }
            }
        }
    }
    if (m_link.Active())
        m_link.Reset();
}

void TDBLookupCombo::Choose(int index)
{
    setCurrentIndex(index);
    emit activated(index);
}

void TDBLookupCombo::showField()
{
    int index = -1;
    // A key that is not in the list shows no entry; the field keeps its value until the operator
    // chooses another.
    if (TField *f = Field())
        index = indexIgnoringCase(m_keys, f->AsString());
    const QSignalBlocker block(this);
    setCurrentIndex(index);
}

void TDBLookupCombo::writeField()
{
    const int i = currentIndex();
    // With no entry chosen an empty text is written.
    Field()->SetAsString(i >= 0 && i < m_keys.size() ? m_keys[i] : QString());
}

// ---- TDBGrid -----------------------------------------------------------

namespace {

// The table view with its open cell editor reachable, so that a command
// that posts can first take what is being typed.
//
// Escape and Return belong to the row being edited (a cell editor open, or
// the record in edit or insert): Escape throws the row's edit away, Return
// takes the cell and posts the row. Only outside an edit do they reach the
// window, where they close a dialog.
class GridView : public QTableView {
public:
    explicit GridView(TDataSource *source, QWidget *parent) : QTableView(parent), m_source(source) {}
    // Takes the text of the open cell editor into the model and closes the editor without moving
    // to another cell. The row itself is not posted here.
    void commitOpenEditor()
    {
        if (state() != QAbstractItemView::EditingState)
            return;
        if (QWidget *editor = indexWidget(currentIndex())) {
            commitData(editor);
            closeEditor(editor, QAbstractItemDelegate::NoHint);
        }
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        // A request to post left from an earlier Return must not take effect when a later key
        // closes an editor.
        m_postOnClose = false;
        const bool ours = key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter;
        if (!ours || (state() != QAbstractItemView::EditingState && !rowPending())) {
            QTableView::keyPressEvent(event);
            return;
        }
        // Accepted before anything is done, so that the window does not also act on the key, even
        // when the post or cancel is refused.
        event->accept();
        if (key == Qt::Key_Escape) {
            if (QWidget *editor = indexWidget(currentIndex()); editor && state() == QAbstractItemView::EditingState)
                closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
            else
                cancelRow();
            return;
        }
        // From a cell editor the delegate has queued the cell's commit and
        // the editor's close: the row is posted once it has closed it.
        if (state() == QAbstractItemView::EditingState)
            m_postOnClose = true;
        else
            postRow();
    }
    // Tab from the last shown column (Shift+Tab from the first) goes on to
    // the next control of the form and stays on the row: the grid never
    // wraps to another row, where what is typed next would land.
    bool focusNextPrevChild(bool next) override
    {
        if (atEdge(next))
            return QWidget::focusNextPrevChild(next);
        return QTableView::focusNextPrevChild(next);
    }
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override
    {
        // Remembers the editor so that closeEditor can tell one that is still open from one the
        // view has already let go of.
        const bool opened = QTableView::edit(index, trigger, event);
        if (QWidget *editor = opened ? indexWidget(index) : nullptr)
            m_editors.insert(editor);
        return opened;
    }
    // A commit that posts can reset the model: the view lets go of its
    // editors there, before the delegate's close of the one committed.
    void reset() override
    {
        m_editors.clear();
        QTableView::reset();
    }
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override
    {
        // Editors on the removed rows leave the set before the base class releases them. A cell
        // without an editor gives null, and removing that changes nothing.
        for (int row = start; row <= end; ++row)
            for (int column = 0; model() && column < model()->columnCount(parent); ++column)
                m_editors.remove(indexWidget(model()->index(row, column, parent)));
        QTableView::rowsAboutToBeRemoved(parent, start, end);
    }
    // Handles the delegate's close of an editor. One still in m_editors is closed by the base
    // class, and then the row is cancelled, posted or left pending. One no longer there gets no
    // second close. The post flag is cleared by std::exchange before postRow runs, so a close
    // during the post cannot post again.
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        if (!m_editors.remove(editor)) {
            // Let go of already: only what Return asked for is left to do.
            if (hint != QAbstractItemDelegate::RevertModelCache && std::exchange(m_postOnClose, false))
                postRow();
            return;
        }
        const bool tab = hint == QAbstractItemDelegate::EditNextItem || hint == QAbstractItemDelegate::EditPreviousItem;
        // Tab in the last shown column would make the base class open an editor on another row.
        // The editor is closed without a hint instead, and the focus moves on from the grid to the
        // next control.
        if (tab && atEdge(hint == QAbstractItemDelegate::EditNextItem)) {
            // The delegate has written the cell; the focus comes back here first.
            QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
            setFocus();
            QWidget::focusNextPrevChild(hint == QAbstractItemDelegate::EditNextItem);
            return;
        }
        QTableView::closeEditor(editor, hint);
        // Escape in a cell editor: the editor's own revert, then the row's.
        if (hint == QAbstractItemDelegate::RevertModelCache)
            cancelRow();
        else if (std::exchange(m_postOnClose, false))
            postRow();
    }

private:
    // Whether no shown column lies after (before) the current one.
    bool atEdge(bool next) const
    {
        // Walks in visual order, as the operator sees the columns, and passes over hidden ones.
        // With shown columns at visual 0 and 1 and a hidden one at 2, going forward from 1 finds
        // none and returns true. Without a current cell both directions count as an edge.
        const int column = currentIndex().column();
        if (column < 0)
            return true;
        const QHeaderView *h = horizontalHeader();
        for (int v = h->visualIndex(column) + (next ? 1 : -1); v >= 0 && v < h->count(); v += next ? 1 : -1)
            if (!isColumnHidden(h->logicalIndex(v)))
                return false;
        return true;
    }
    // True when the dataset is open and its record is in edit or insert. postRow and cancelRow ask
    // it first, so they do nothing on a row that is only being viewed.
    bool rowPending() const
    {
        TClientDataSet *t = m_source ? m_source->DataSet() : nullptr;
        return t && t->Active() && (t->State() == dsEdit || t->State() == dsInsert);
    }
    void postRow()
    {
        RunGuarded([this] {
            if (rowPending())
                m_source->DataSet()->Post();
        });
    }
    void cancelRow()
    {
        RunGuarded([this] {
            if (rowPending())
                m_source->DataSet()->Cancel();
        });
    }

    TDataSource *m_source;
    // Return was pressed in a cell editor: its close posts the row.
    bool m_postOnClose = false;
    // The cell editors open now.
    QSet<QWidget *> m_editors;
};

// Lies between the dataset model and the view and changes captions and check columns only. Rows
// and columns keep their numbers, so TDBGrid can use the same row number on both sides.
class CaptionModel : public QIdentityProxyModel {
public:
    CaptionModel(DataSetModel *source, std::vector<TDBGrid::Column> columns, QObject *parent)
        : QIdentityProxyModel(parent),
          m_source(source),
          m_columns(std::move(columns))
    {
        setSourceModel(source);
    }
    // The caption is found by field name, since the model's column order is the dataset's and not
    // that of m_columns. Other fields keep the header of the source model.
    QVariant headerData(int section, Qt::Orientation o, int role) const override
    {
        if (o == Qt::Horizontal && role == Qt::DisplayRole)
            if (TField *f = m_source->fieldAt(section))
                for (const TDBGrid::Column &c : m_columns)
                    if (c.field.compare(f->FieldName(), Qt::CaseInsensitive) == 0)
                        return c.caption;
        return QIdentityProxyModel::headerData(section, o, role);
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (isCheck(index.column())) {
            const bool on = QIdentityProxyModel::data(index, Qt::EditRole).toString().trimmed() == QLatin1String("1");
            if (role == Qt::CheckStateRole)
                return on ? Qt::Checked : Qt::Unchecked;
            // The stored text is withheld so that "1" or "0" is not drawn beside the box. The line
            // above reads it from the base class, which this override does not affect.
            if (role == Qt::DisplayRole || role == Qt::EditRole)
                return QVariant();
        }
        return QIdentityProxyModel::data(index, role);
    }
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (isCheck(index.column()) && role == Qt::CheckStateRole) {
            // The view sends a check state when the box is clicked; it is stored as "1" or "0"
            // through the edit role, like typed text.
            const bool on = value.toInt() == Qt::Checked;
            return QIdentityProxyModel::setData(index, on ? QStringLiteral("1") : QStringLiteral("0"), Qt::EditRole);
        }
        return QIdentityProxyModel::setData(index, value, role);
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags f = QIdentityProxyModel::flags(index);
        if (isCheck(index.column()))
            f = (f & ~Qt::ItemIsEditable) | Qt::ItemIsUserCheckable;
        return f;
    }

private:
    bool isCheck(int column) const
    {
        if (TField *f = m_source->fieldAt(column))
            for (const TDBGrid::Column &c : m_columns)
                if (c.check && c.field.compare(f->FieldName(), Qt::CaseInsensitive) == 0)
                    return true;
        return false;
    }

    DataSetModel *m_source;
    std::vector<TDBGrid::Column> m_columns;
};

} // namespace

// Builds the optional navigator, puts the proxy between model and view, and then connects the
// current row both ways. The proxy must be in place before the columns are set up, because hiding,
// widths and order act on the view's header.
TDBGrid::TDBGrid(TDataSource *source, const std::vector<Column> &columns, bool navigator, QWidget *parent)
    : QWidget(parent),
      m_source(source),
      m_view(new GridView(source, this)),
      m_model(new DataSetModel(source, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (navigator) {
        auto *bar = new QHBoxLayout;
        struct Btn {
            const char *text;
            const char *tip;
            std::function<void(TClientDataSet &)> run;
        };
        const Btn buttons[] = {
            {"|<", "Första", [](TClientDataSet &t) { t.First(); }},
            {"<", "Föregående", [](TClientDataSet &t) { t.Prior(); }},
            {">", "Nästa", [](TClientDataSet &t) { t.Next(); }},
            {">|", "Sista", [](TClientDataSet &t) { t.Last(); }},
            {"+", "Lägg till", [](TClientDataSet &t) { t.Append(); }},
            {"-", "Ta bort",
             [this](TClientDataSet &t) {
                 // Nothing is asked when there is no record. Without a ConfirmDelete handler the
                 // record is deleted at once.
                 if (!t.IsEmpty() && (!ConfirmDelete || ConfirmDelete()))
                     t.Delete();
             }},
            {"\u2713", "Spara",
             [](TClientDataSet &t) {
                 if (t.State() == dsEdit || t.State() == dsInsert)
                     t.Post();
             }},
            {"\u2717", "Ångra",
             [](TClientDataSet &t) {
                 if (t.State() == dsEdit || t.State() == dsInsert)
                     t.Cancel();
             }},
        };
        for (const Btn &b : buttons) {
            auto *tb = new QToolButton(this);
            tb->setText(QString::fromUtf8(b.text));
            tb->setToolTip(QString::fromUtf8(b.tip));
            tb->setObjectName(QString::fromUtf8(b.tip));
            // Copied because buttons ends with this block, while the click handler lives as long
            // as the grid.
            auto run = b.run;
            connect(tb, &QToolButton::clicked, this, [this, run] {
                // What is being typed in a cell goes into the record before the command runs;
                // otherwise a post would miss it.
                CommitEdit();
                RunGuarded([&] {
                    if (m_source->DataSet() && m_source->DataSet()->Active())
                        run(*m_source->DataSet());
                });
            });
            bar->addWidget(tb);
        }
        bar->addStretch();
        layout->addLayout(bar);
    }
    for (const Column &c : columns)
        m_model->SetCaption(c.field, c.caption);
    auto *proxy = new CaptionModel(m_model, columns, this);
    m_view->setModel(proxy);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    layout->addWidget(m_view);
    // Applies visibility, width and order by field name. It holds its own copy of columns because
    // it runs again after every model reset, long after the constructor has returned.
    auto applyColumns = [this, columns] {
        for (int c = 0; c < m_model->columnCount(); ++c) {
            TField *f = m_model->fieldAt(c);
            int width = -1;
            bool shown = false;
            for (const Column &col : columns)
                if (f && col.field.compare(f->FieldName(), Qt::CaseInsensitive) == 0) {
                    shown = true;
                    width = col.width;
                }
            m_view->setColumnHidden(c, !shown);
            // Never narrower than its caption.
            if (width > 0)
                m_view->setColumnWidth(c, std::max(width, m_view->horizontalHeader()->sectionSizeHint(c)));
        }
        // The columns in the order given.
        for (int i = 0; i < int(columns.size()); ++i)
            for (int c = 0; c < m_model->columnCount(); ++c)
                if (TField *f = m_model->fieldAt(c);
                    f && columns[size_t(i)].field.compare(f->FieldName(), Qt::CaseInsensitive) == 0) {
                    QHeaderView *h = m_view->horizontalHeader();
                    // Moves the wanted columns to the front one by one. With dataset fields NR,
                    // NAMN, PRIS and columns PRIS, NR, the first move gives PRIS, NR, NAMN; NR
                    // already stands second, and the hidden NAMN ends up last.
                    h->moveSection(h->visualIndex(c), i);
                    break;
                }
    };
    applyColumns();
    // Connected after the proxy was given the model, and Qt calls slots in the order of
    // connection. The view has therefore dealt with the reset before the columns are set again.
    connect(m_model, &QAbstractItemModel::modelReset, this, applyColumns);
    // From dataset to view. This and the next connection each stop when both sides are already on
    // the same row, which ends the round trip between them.
    connect(m_model, &DataSetModel::currentRowChanged, this, [this](int row) {
        if (row < 0 || m_view->currentIndex().row() == row)
            return;
        // Stay in the column the operator was in; else the first shown one,
        // so that typing goes into a column that can be seen.
        int column = m_view->currentIndex().column();
        // Logical index 0 may be a hidden field, so the column shown first is looked up by its
        // visual position.
        if (column < 0 || m_view->isColumnHidden(column))
            column = m_view->horizontalHeader()->logicalIndex(0);
        m_view->setCurrentIndex(m_view->model()->index(row, std::max(column, 0)));
    });
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                // From view to dataset. On a refusal the model's row is announced again, but only
                // from the event loop, because the view is still in the middle of its own row
                // change here.
                if (!current.isValid() || m_model->currentRow() == current.row())
                    return;
                // Leaving a new row posts it; when the post is refused the
                // grid goes back to the row, which keeps what was typed.
                if (!RunGuarded([&] { m_model->setCurrentRow(current.row()); }))
                    QTimer::singleShot(0, this, [this] { emit m_model->currentRowChanged(m_model->currentRow()); });
            });
    // A refusal with an empty message is passed over without a dialog.
    connect(m_model, &DataSetModel::editRefused, this, [](const QString &message) {
        if (!message.isEmpty())
            MessageDlgSv(message, ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    });
}

// The cast holds because the constructor puts a GridView in m_view.
void TDBGrid::CommitEdit() { static_cast<GridView *>(m_view)->commitOpenEditor(); }
