#include "platform/dataset/datasetmodel.h"

#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datalink.h"
#include "platform/dataset/datasource.h"

#include <exception>

class DataSetModel::Link : public TDataLink
{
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
    : QAbstractTableModel(parent), m_link(std::make_unique<Link>(this))
{
    SetDataSource(source);
}

DataSetModel::~DataSetModel() = default;

TDataSource *DataSetModel::DataSource() const
{
    return m_link->DataSource();
}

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
    emit currentRowChanged(currentRow());
}

void DataSetModel::recordChanged(TField *field)
{
    const int row = currentRow();
    if (row < 0 || m_columns.empty())
        return;
    int first = 0, last = int(m_columns.size()) - 1;
    if (field) {
        for (size_t c = 0; c < m_columns.size(); ++c) {
            if (m_columns[c] == field->Index())
                first = last = int(c);
        }
    }
    emit dataChanged(index(row, first), index(row, last));
}

void DataSetModel::scrolled()
{
    emit currentRowChanged(currentRow());
}

TField *DataSetModel::fieldAt(int column) const
{
    if (!m_link->Active() || column < 0 || column >= int(m_columns.size()))
        return nullptr;
    return m_link->DataSet()->Fields(m_columns[size_t(column)]);
}

int DataSetModel::currentRow() const
{
    return m_link->Active() ? m_link->DataSet()->CurrentRow() : -1;
}

void DataSetModel::setCurrentRow(int row)
{
    if (m_link->Active())
        m_link->DataSet()->SetRecNo(row + 1);
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || !m_link->Active())
        return 0;
    return m_link->DataSet()->RecordCount();
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    const TField *f = fieldAt(index.column());
    if (!f)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return m_link->DataSet()->TextAtRow(index.row(), f->Index());
    case Qt::TextAlignmentRole:
        return f->IsNumeric() ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    default:
        return QVariant();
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
    try {
        ds->SetRecNo(index.row() + 1);
        ds->Edit();
        f->SetAsString(value.toString());
        ds->Post();
        return true;
    } catch (const std::exception &) {
        // Never let an exception cross the Qt event loop.
        try {
            ds->Cancel();
        } catch (const std::exception &) {
        }
        return false;
    }
}
