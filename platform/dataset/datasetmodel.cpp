/*
 * Shows a dataset to Qt views as rows and columns and turns a cell edit into an edit and post on
 * the dataset. Notifications arrive at the nested link, which resets the model, reports changed
 * cells or passes on the current row. While a record is being inserted the grid has one row more
 * than the table, so pendingRow and tableRow translate between the two numberings for reading,
 * moving and editing. m_columns maps grid columns to field positions and is rebuilt in reset.
 */
#include "platform/dataset/datasetmodel.h"

#include "platform/dataset/clientdataset.h"
#include "platform/dataset/dataseterrors.h"
#include "platform/dataset/datalink.h"
#include "platform/dataset/datasource.h"

#include "platform/win/eabort.h"

#include <exception>

namespace {

// The text to show for a refused edit; empty for the silent abort. A value
// the edited field cannot take names the field by its caption when it has one.
QString messageText(const std::exception &e, const TField *field = nullptr, const QString &caption = QString())
{
    // Tested first, so that an abort gives no text. setData still emits editRefused with the empty
    // text, and a listener has to take that as nothing to show.
    if (dynamic_cast<const EAbort *>(&e))
        return QString();
    // The names must match because a post can fail over another field than the edited one; that
    // error keeps its own label.
    if (const auto *convert = dynamic_cast<const EFieldConvertError *>(&e);
        convert && field && !caption.isEmpty() && convert->fieldName() == field->FieldName())
        return convert->messageFor(caption);
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

} // namespace

class DataSetModel::Link : public TDataLink {
public:
    explicit Link(DataSetModel *model) : m_model(model) {}

protected:
    void ActiveChanged() override { m_model->reset(); }
    void LayoutChanged() override { m_model->reset(); }
    void DataSetChanged() override { m_model->reset(); }
    void DataSetScrolled(int) override { m_model->scrolled(); }
    void RecordChanged(TField *field) override { m_model->recordChanged(field); }
    void EditingChanged() override { m_model->recordChanged(nullptr); }

private:
    DataSetModel *m_model;
};

DataSetModel::DataSetModel(TDataSource *source, QObject *parent)
    : QAbstractTableModel(parent),
      m_link(std::make_unique<Link>(this))
{
    // Needs m_link, which the initialiser list has already made.
    SetDataSource(source);
}

// Defined here because Link is complete only in this file, and the unique_ptr needs the full type
// to delete it.
DataSetModel::~DataSetModel() = default;

TDataSource *DataSetModel::DataSource() const { return m_link->DataSource(); }

void DataSetModel::SetDataSource(TDataSource *source)
{
    m_link->SetDataSource(source);
    reset();
}

void DataSetModel::reset()
{
    beginResetModel();
    m_columns.clear();
    if (m_link->Active()) {
        const TClientDataSet *ds = m_link->DataSet();
        for (int i = 0; i < ds->FieldCount(); ++i) {
            if (ds->Fields(i)->Visible())
                m_columns.push_back(i);
        }
    }
    endResetModel();
    // Sent after endResetModel, so that a listener asking for rows or columns already gets the new
    // shape.
    emit currentRowChanged(currentRow());
}

void DataSetModel::recordChanged(TField *field)
{
    const int row = currentRow();
    if (row < 0 || m_columns.empty())
        return;
    // A null field, or one that has no column, refreshes the whole row. With m_columns {0, 2, 5},
    // field position 2 refreshes column 1 alone, while position 3 leaves the range at 0 to 2.
    int first = 0, last = int(m_columns.size()) - 1;
    if (field) {
        for (size_t c = 0; c < m_columns.size(); ++c) {
            if (m_columns[c] == field->Index())
                first = last = int(c);
        }
    }
    emit dataChanged(index(row, first), index(row, last));
}

void DataSetModel::scrolled() { emit currentRowChanged(currentRow()); }

TField *DataSetModel::fieldAt(int column) const
{
    if (!m_link->Active() || column < 0 || column >= int(m_columns.size()))
        return nullptr;
    return m_link->DataSet()->Fields(m_columns[size_t(column)]);
}

int DataSetModel::pendingRow() const
{
    if (!m_link->Active())
        return -1;
    const TClientDataSet *ds = m_link->DataSet();
    // RecNo counts from 1 and grid rows from 0: a record inserted at RecNo 3 is row 2.
    return ds->State() == dsInsert ? ds->RecNo() - 1 : -1;
}

int DataSetModel::tableRow(int row) const
{
    // With the pending row at 2, grid rows 0 and 1 are table rows 0 and 1, row 2 gives -1, and row
    // 3 is table row 2.
    const int pending = pendingRow();
    if (pending < 0 || row < pending)
        return row;
    return row == pending ? -1 : row - 1;
}

int DataSetModel::currentRow() const
{
    if (!m_link->Active())
        return -1;
    const int pending = pendingRow();
    return pending >= 0 ? pending : m_link->DataSet()->CurrentRow();
}

void DataSetModel::moveTo(int row)
{
    // The link must be active: setCurrentRow tests that itself, and setData has a field from
    // fieldAt, which gives none otherwise.
    TClientDataSet *ds = m_link->DataSet();
    if (pendingRow() < 0) {
        ds->SetRecNo(row + 1);
        return;
    }
    // Translated before the post, while the pending row still counts in the grid's numbering.
    // Choosing the pending row itself posts nothing.
    const int target = tableRow(row);
    if (target < 0)
        return;
    // Posting the new record may move the other rows; the bookmark finds
    // the row the operator chose wherever it then is.
    const TBookmark mark = ds->BookmarkAtRow(target);
    ds->CheckBrowseMode();
    if (ds->BookmarkValid(mark))
        ds->GotoBookmark(mark);
}

void DataSetModel::setCurrentRow(int row)
{
    if (m_link->Active())
        moveTo(row);
}

void DataSetModel::SetCaption(const QString &fieldName, const QString &caption)
{
    m_captions.insert(fieldName.toLower(), caption);
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_link->Active())
        return 0;
    return m_link->DataSet()->RecordCount() + (pendingRow() >= 0 ? 1 : 0);
}

int DataSetModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_columns.size()); }

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    const TField *f = fieldAt(index.column());
    if (!f)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const int row = tableRow(index.row());
        // The pending row has no stored row to read, so its text comes from the field.
        return row < 0 ? f->AsString() : m_link->DataSet()->TextAtRow(row, f->Index());
    }
    case Qt::TextAlignmentRole: return f->IsNumeric() ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    default: return QVariant();
    }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        if (const TField *f = fieldAt(section))
            return f->DisplayLabel();
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags fl = QAbstractTableModel::flags(index);
    if (const TField *f = fieldAt(index.column()); f && f->CanModify())
        fl |= Qt::ItemIsEditable;
    return fl;
}

bool DataSetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    TField *f = fieldAt(index.column());
    if (!f || role != Qt::EditRole || !f->CanModify())
        return false;
    TClientDataSet *ds = m_link->DataSet();
    const QString caption = m_captions.value(f->FieldName().toLower());
    if (tableRow(index.row()) < 0) {
        // The record being inserted takes the value and stays pending.
        try {
            f->SetAsString(value.toString());
            return true;
        } catch (const std::exception &e) {
            emit editRefused(messageText(e, f, caption));
            return false;
        }
    }
    try {
        moveTo(index.row());
        ds->Edit();
        f->SetAsString(value.toString());
        ds->Post();
        return true;
    } catch (const std::exception &e) {
        // Never let an exception cross the Qt event loop.
        try {
            // A moveTo that fails to post a new record leaves the state at dsInsert; the test
            // keeps that record and what was typed into it.
            if (ds->State() == dsEdit)
                ds->Cancel();
        } catch (const std::exception &) {
            // The edit's own refusal below is the one to report.
        }
        emit editRefused(messageText(e, f, caption));
        return false;
    }
}
