#pragma once
// A Qt item model over the visible rows of an in-memory table, for grids.
// Rows are the table's visible rows in its current order, columns its
// visible fields; headers are the display labels. The model follows the
// table through a data link, so every change, scroll and layout change of
// the table shows at once. A record being inserted is a row of its own, at
// the place where it will be stored until it is posted or cancelled; a
// record being edited shows its pending values.
//
// Editing a cell of a stored row moves the table to that row, assigns the
// text to the field and posts. Editing a cell of the row being inserted
// only assigns the value: the record is posted when the table is told to
// post, or when the operator moves to another row. A value the field or the
// post refuses is not taken: setData returns false, the stored row keeps
// its old values, and editRefused carries the reason; a value the field
// cannot take is told under the field's caption in the grid (SetCaption).
#include <QAbstractTableModel>
#include <QHash>
#include <memory>
#include <vector>

class TDataSource;
class TField;

class DataSetModel : public QAbstractTableModel {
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
    // Moves the table to the row. Leaving the row being inserted posts it
    // first (or cancels it when nothing was typed into it); a post that
    // fails raises and leaves the table where it was.
    void setCurrentRow(int row);
    // The row of the record being inserted, -1 when none is.
    int pendingRow() const;
    // The caption a grid shows the field under (letter case of the name
    // ignored); messages about the field's values name it so.
    void SetCaption(const QString &fieldName, const QString &caption);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

signals:
    void currentRowChanged(int row);
    // A cell edit was refused; the message says why.
    void editRefused(const QString &message);

private:
    class Link;
    friend class Link;
    void reset();
    void recordChanged(TField *field);
    void scrolled();
    // The table's visible row shown in a grid row; -1 for the pending row.
    int tableRow(int row) const;
    void moveTo(int row);

    std::unique_ptr<Link> m_link;
    std::vector<int> m_columns;         // field positions of the visible fields
    QHash<QString, QString> m_captions; // lower-case field name -> caption
};
