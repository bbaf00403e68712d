// The export's query definitions and file names: a sqlqueries.txt file as
// the settings load reads it (the rest of the settings are loaded once per
// process; each input reloads only this table), each row's statement as a query derives its
// parameters, and each row's file-name template and date format (and its
// name as a number format) through the SQL kind and a register kind, with
// the row's statement as an ERP value. Any input loads or is refused; a
// template without a folder names a file in the work folder, never
// another folder, whatever the values and formats give.
#include "fuzztarget.h"

#include "app/maindm.h"
#include "app/settingscatalog.h"
#include "app/settingsstore.h"
#include "export/dmexport.h"
#include "export/filenamekind.h"
#include "fakerecord.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoquery.h"
#include "platform/win/datetime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdlib>
#include <exception>
#include <memory>
#include <unistd.h>

namespace {

// One main data module per process, its folders in a scratch area.
struct Setup {
    QString root = QDir::tempPath() + QStringLiteral("/kvl-fuzz-exportnames-%1").arg(qint64(::getpid()));
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TDMExport> ex;
    QString work;
    QString queries;
    const TSettingsCatalog::Table *sqlTable = nullptr;

    Setup()
    {
        for (const char *sub : {"data", "config", "runtime"}) {
            const QString folder = root + QLatin1Char('/') + QLatin1String(sub);
            QDir().mkpath(folder);
        }
        setenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
        setenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toLocal8Bit().constData(), 1);
        unsetenv("KVARNLINK_REGISTRY");
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "fuzz_exportnames";
            static char *argv[] = {name, nullptr};
            app = std::make_unique<QCoreApplication>(argc, argv);
        }
        InstanceFolderName = QStringLiteral("fuzz");
        dm = std::make_unique<TMainDM>();
        ex = std::make_unique<TDMExport>();
        TDMExport::Clock = [] { return win::EncodeDate(2024, 3, 1) + win::EncodeTime(10, 11, 12); };
        work = dm->getWorkFolder(0, QStringLiteral("obehandlade")) + QLatin1Char('/');
        QDir().mkpath(dm->getDataFolder());
        queries = dm->getDataFolder() + QStringLiteral("/sqlqueries.txt");
        sqlTable = TSettingsCatalog::Find(QStringLiteral("CDSExportSQLPrefs"));
        if (!sqlTable)
            fuzzFailure("the settings catalogue has no CDSExportSQLPrefs");
        try {
            dm->loadSettings();
        } catch (const std::exception &) {
            // The constants table is missing here; the other tables loaded.
        }
    }
    ~Setup()
    {
        ex.reset();
        dm.reset();
        QDir(root).removeRecursively();
    }
};

bool hasFolderPart(const QString &s)
{
    return s.contains(QLatin1Char('/')) || s.contains(QLatin1Char('\\')) || s.contains(QLatin1Char(':'));
}

// A name built from a template without a folder: one file of the work folder.
void checkInWorkFolder(const QString &work, const QString &name)
{
    if (!name.startsWith(work))
        fuzzFailure("a template without a folder named a file outside the work folder");
    const QString leaf = name.mid(work.size());
    if (leaf.isEmpty() || leaf.contains(QLatin1Char('/')) || leaf == QLatin1String(".") || leaf == QLatin1String(".."))
        fuzzFailure("a template without a folder named a folder");
}

void setField(TClientDataSet *table, const char *field, const QString &value)
{
    if (table->IsEmpty())
        table->Append();
    else
        table->Edit();
    table->FieldByName(QString::fromLatin1(field))->SetAsString(value);
    table->Post();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    {
        QFile f(setup.queries);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    // As the settings load reads the file; a refused file keeps what did
    // load, and that is still walked.
    TSettingsStore &store = setup.dm->settingsStore();
    store.BeginLoad();
    store.LoadTableFile(*setup.dm->CDSExportSQLPrefs, *setup.sqlTable, setup.queries);
    TClientDataSet &prefs = *setup.dm->CDSExportSQLPrefs;
    if (!prefs.Active())
        return 0;
    struct Row {
        QString name, statement, tmpl, dateFormat;
    };
    QList<Row> rows;
    for (prefs.First(); !prefs.Eof() && rows.size() < 16; prefs.Next())
        rows.append({prefs.FieldByName(QStringLiteral("SQL_QUERY_NAME"))->AsString(),
                     prefs.FieldByName(QStringLiteral("SQL_QUERY"))->AsString(),
                     prefs.FieldByName(QStringLiteral("SQL_FILE_MANAGEMENT_TMPL"))->AsString(),
                     prefs.FieldByName(QStringLiteral("SQL_FILE_DATE_FORMAT"))->AsString()});

    int k = 0;
    for (prefs.First(); !prefs.Eof() && k < rows.size(); prefs.Next(), ++k) {
        const Row &row = rows[k];
        try {
            sql::TADOQuery query;
            query.SetSQL(row.statement);
            (void)query.Parameters.Count();
        } catch (const std::exception &) {
        }
        try {
            const QString name = setup.ex->generateSQLFileName();
            const QString used = row.tmpl.isEmpty() ? QStringLiteral("custom.xml") : row.tmpl;
            if (!hasFolderPart(used))
                checkInWorkFolder(setup.work, name);
        } catch (const std::exception &) {
        }
        try {
            TClientDataSet *order = setup.dm->CDSExportOrderPrefs;
            setField(order, "ORDER_FILE_MANAGEMENT_TMPL", row.tmpl);
            setField(order, "ORDER_FILE_DATE_FORMAT", row.dateFormat);
            setField(order, "ORDER_FILE_ORDERNR_FORMAT", row.name);
            FakeRecord record;
            record.setNumber(0, double(k) * 1234.5 - 7);
            record.set(14, row.statement);
            record.set(8, QStringLiteral("2024-02-15"));
            const QString name = setup.ex->buildFileName(TFileNameKind::Order(), &record);
            const QString used = row.tmpl.trimmed().isEmpty() ? QStringLiteral("Order_$exportdatum") : row.tmpl;
            if (!hasFolderPart(used))
                checkInWorkFolder(setup.work, name);
        } catch (const std::exception &) {
        }
    }
    return 0;
}
