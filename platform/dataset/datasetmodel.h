#pragma once
// A Qt item model over the visible rows of an in-memory table, for grids.
// Rows are the table's visible rows in its current order, columns its
// visible fields; headers are the display labels. The model follows the
// table through a data link, so every change, scroll and layout change of
// the table shows at once. Editing a cell moves the table to that row,
// assigns the text to the field and posts; a value the field refuses is
// not taken (setData returns false and the edit is cancelled).
#include <QAbstractTableModel>
#include <memory>
#include <vector>

class TDataSource;
class TField;

class DataSetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit DataSetModel(TDataSource *source, QObject *parent = nullptr);
    ~DataSetModel() override;

    TDataSource *DataSource() const;
    void SetDataSource(TDataSource *source);
    // The field shown in a column, or null.
    TField *fieldAt(int column) const;
    // The table's current record as a row, -1 without one.
    int currentRow() const;
    // Moves the table to the row.
    void setCurrentRow(int row);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

signals:
    void currentRowChanged(int row);

private:
    class Link;
    friend class Link;
    void reset();
    void recordChanged(TField *field);
    void scrolled();

    std::unique_ptr<Link> m_link;
    std::vector<int> m_columns; // field positions of the visible fields
};
