#pragma once
// A main data module and an export module on a company of the simulated ERP:
// settings loaded, the company connected, its tables and its database open.
#include "app/maindm.h"
#include "erpcompany.h"
#include "export/dmexport.h"
#include "progressrecorder.h"

#include <QStringList>
#include <functional>
#include <memory>

class ExportCompany : public erptest::ErpTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Sets one field of a one-record settings table.
    static void set(TClientDataSet *table, const char *field, const QVariant &value);
    // The first column of every row of the statement on the company database.
    QStringList column(const QString &sql) const;
    // The first field of every row of a selection table.
    static QStringList keys(TClientDataSet &table);
    // The progress lines reported so far.
    QString progress() const;
    // Field titles the document writers look up (orders, invoices, registers),
    // and one file per order named after its number, unmarked.
    void prepareOrderFiles();
    // One run of the incremental order export as the script makes it: the
    // orders it selected.
    QStringList incrementalOrderRun();
    // The names of the files in the export work folder.
    QStringList exportFiles() const;
    // The message of what f throws; "" when it throws nothing.
    static QString failure(const std::function<void()> &f);

    std::unique_ptr<TMainDM> dm;
    kvltest::ProgressRecorder rec; // what the export module reports
    std::unique_ptr<TDMExport> ex;

private:
    static inline int counter = 0;
};
