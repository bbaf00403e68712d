#include "app/constantstable.h"

#include "app/settingscatalog.h"
#include "foundation/datasetie.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

#include <algorithm>

TConstantsTable::TConstantsTable() : m_table(std::make_unique<TClientDataSet>())
{
    TSettingsCatalog::CreateTable(*m_table, TSettingsCatalog::ConstantsTable());
    // Any change of the rows makes the next Rows() read them again.
    m_table->AfterPost = [this](TClientDataSet &) { m_dirty = true; };
    m_table->AfterDelete = [this](TClientDataSet &) { m_dirty = true; };
    m_table->AfterClose = [this](TClientDataSet &) { m_dirty = true; };
}

TConstantsTable::~TConstantsTable() = default;

void TConstantsTable::Load()
{
    const QString name = QLatin1String(TSettingsCatalog::ConstantsTable().fileName);
    m_dirty = true;
    // The relative name first: in interactive mode the current folder is the
    // program folder, so the installation's file wins over a copy in the
    // base folder.
    if (LoadDataSetFromFile(*m_table, QStringLiteral("tables/") + name, QLatin1Char(';')))
        return;
    const QString inPrefs = GetPrefsFolder(QStringLiteral("tables")) + QStringLiteral("tables/") + name;
    if (LoadDataSetFromFile(*m_table, inPrefs, QLatin1Char(';')))
        return;
    throw Exception(QStringLiteral("Hittade inte definitionsfil : ooi.table"));
}

QList<TConstantsTable::Row> TConstantsTable::Rows(const QString &constTable) const
{
    if (m_dirty)
        rebuild();
    return m_byTable.value(constTable);
}

void TConstantsTable::rebuild() const
{
    m_byTable.clear();
    if (m_table->Active()) {
        // A cursor of its own over the same rows: the readers' cursor, filter
        // and state stay as they are.
        TClientDataSet t;
        t.CloneCursor(*m_table, true);
        const int cTable = t.FieldByName(QStringLiteral("const_table"))->Index();
        const int cString = t.FieldByName(QStringLiteral("const_string"))->Index();
        const int cValue = t.FieldByName(QStringLiteral("const_value"))->Index();
        const int cTitle = t.FieldByName(QStringLiteral("const_title"))->Index();
        const int count = t.RecordCount();
        for (int r = 0; r < count; ++r) {
            Row row;
            row.constTable = t.TextAtRow(r, cTable);
            row.constString = t.TextAtRow(r, cString);
            row.constValue = t.ValueAtRow(r, cValue).toInt();
            row.constTitle = t.TextAtRow(r, cTitle);
            m_byTable[row.constTable].append(row);
        }
    }
    for (auto &rows : m_byTable)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row &a, const Row &b) { return a.constValue < b.constValue; });
    m_dirty = false;
}
