/*
 * Builds and takes down the modules that the export tests run on, and gives them short ways to
 * change settings, query the company and read what was reported. Each test gets its own data
 * module, connected to the simulated company, and an export module that reports to the recorder
 * rec. Settings go straight into the data module's tables, so they must be set before the export
 * that reads them. Teardown runs the setup backwards: the export module goes before the company is
 * disconnected, and the data module last.
 */
#include "exportcompany.h"

#include "app/progressmodel.h"
#include "foundation/exceptiontext.h"
#include "foundation/winutil.h"
#include "maindmcompany.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoquery.h"

#include <QDir>

void ExportCompany::SetUp()
{
    erptest::ErpTest::SetUp();
    // Counted up for each test in the process, so no test finds the files of another. It is set
    // before the data module exists and cleared after it is gone.
    InstanceFolderName = QStringLiteral("export-%1").arg(++counter);
    dm = std::make_unique<TMainDM>();
    rec.Clear();
    kvltest::connectCompany(*dm, company);
    ex = std::make_unique<TDMExport>();
    ex->SetProgress(&rec);
}

void ExportCompany::TearDown()
{
    ex.reset();
    kvltest::disconnectCompany(*dm);
    dm.reset();
    InstanceFolderName.clear();
    erptest::ErpTest::TearDown();
}

void ExportCompany::set(TClientDataSet *table, const char *field, const QVariant &value)
{
    // The table holds at most one record, so an empty one gets its record here and later calls
    // change that same record.
    if (table->IsEmpty())
        table->Append();
    else
        table->Edit();
    TField *f = table->FieldByName(QString::fromLatin1(field));
    if (value.typeId() == QMetaType::Bool)
        f->SetAsBoolean(value.toBool());
    else if (value.typeId() == QMetaType::Int)
        f->SetAsInteger(value.toInt());
    else
        f->SetAsString(value.toString());
    table->Post();
}

QStringList ExportCompany::column(const QString &sql) const
{
    sql::TADOQuery q(dm->adminODBC);
    q.SetSQL(sql);
    q.Open();
    QStringList out;
    for (; !q.Eof(); q.Next())
        out << q.Fields(0).AsString();
    return out;
}

QStringList ExportCompany::keys(TClientDataSet &table)
{
    QStringList out;
    // Leaves the table positioned after its last record.
    for (table.First(); !table.Eof(); table.Next())
        out << table.Fields(0)->AsString();
    return out;
}

QString ExportCompany::progress() const { return rec.Model().dump(); }

void ExportCompany::prepareOrderFiles()
{
    TClientDataSet &c = *dm->CDSTables;
    const struct {
        const char *table, *title;
        int index;
    } map[] = {{"atOrder", "KUNDNR", 14},       {"atOrder", "ORDERNR", 0},  {"atOrderRader", "ARTNR", 0},
               {"atOrderRader", "ANTAL", 2},    {"atKunder", "NAMN", 1},    {"atArtiklar", "BENAMNING", 1},
               {"atInstallningar", "ORGNR", 1}, {"atFakturor", "NAMN", 15}, {"atFakturaRader", "ARTNR", 0}};
    for (const auto &m : map)
        c.AppendRecord({QString::fromLatin1(m.table), QStringLiteral("x"), m.index, QString::fromLatin1(m.title)});
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TMPL", QStringLiteral("ord_$ordernr.xml"));
    set(dm->CDSExportOrderPrefs, "ORDER_FILE_MANAGEMENT_TYPE", 1);
    set(dm->CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", false);
}

QStringList ExportCompany::incrementalOrderRun()
{
    // When nothing is selected no timestamp is saved, so the next run asks from the same point.
    QStringList items;
    ex->GetOrdersByTimeStamp(items, dm->GetTimestampByName(QStringLiteral("orders"), 0), QString());
    if (!items.isEmpty()) {
        ex->ExportOrdersFromList(&items);
        dm->SaveTimestampByName(QStringLiteral("orders"), ex->GetLastTimeStamp());
    }
    return items;
}

QStringList ExportCompany::exportFiles() const
{
    return QDir(dm->getWorkFolder(0, QStringLiteral("obehandlade"))).entryList(QDir::Files, QDir::Name);
}

QString ExportCompany::failure(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return messageOf(e);
    }
    return {};
}
