#pragma once
// The constants table CDSTables: which XML element carries which ADK field
// of each ADK table, loaded from "ooi.table" (const_table; const_string;
// const_value; const_title, no header).
#include <QHash>
#include <QList>
#include <QString>
#include <memory>

class TClientDataSet;

class TConstantsTable {
public:
    struct Row {
        QString constTable;  // ADK table / record kind, e.g. "atKunder"
        QString constString; // kept, not read by the program
        int constValue = 0;  // ADK field index
        QString constTitle;  // XML element name
    };

    TConstantsTable();
    ~TConstantsTable();
    TConstantsTable(const TConstantsTable &) = delete;
    TConstantsTable &operator=(const TConstantsTable &) = delete;

    TClientDataSet &DataSet() const { return *m_table; }

    // Loads "tables/ooi.table" relative to the current folder, else the file
    // "ooi.table" in the "tables" folder of the settings folder; neither
    // there raises "Hittade inte definitionsfil : ooi.table". The rows are
    // appended to what the table holds. A line the fields cannot take raises
    // its conversion error.
    void Load();

    // The rows of one record kind (exact name) in const_value order, rows of
    // equal value in file order; empty when the kind has none. The list is a
    // snapshot: callers iterate it freely, without touching the table's
    // cursor or filter.
    QList<Row> Rows(const QString &constTable) const;

private:
    void rebuild() const;

    std::unique_ptr<TClientDataSet> m_table;
    mutable QHash<QString, QList<Row>> m_byTable;
    mutable bool m_dirty = true;
};
