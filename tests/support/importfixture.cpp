/*
 * Builds an import module over a connected company for each test and takes it down again, with
 * helpers that edit settings, feed XML and read back ERP records. SetUp connects the main data
 * module before it creates the key helper and the import module, and TearDown releases them in
 * reverse order. One static counter numbers both the instance folders and the XML files.
 */
#include "importfixture.h"

#include "app/settingscatalog.h"
#include "foundation/winutil.h"
#include "maindmcompany.h"

#include <QFile>

namespace importtest {

void ImportTest::SetUp()
{
    erptest::ErpTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be checked
    // here.
    if (HasFatalFailure())
        return;
    InstanceFolderName = QStringLiteral("import-%1").arg(++counter);
    temp = kvltest::makeTempDir(QStringLiteral("imp"));
    dm = std::make_unique<TMainDM>();
    kvltest::connectCompany(*dm, company);
    keys = std::make_unique<TKeyHelperDM>();
    imp = std::make_unique<TDMImport>();
    imp->SetProgress(&rec);
    imp->Sleeper = [](int) {};
    imp->ProcessMessages = [] {};
}

void ImportTest::TearDown()
{
    imp.reset();
    keys.reset();
    // Null when SetUp stopped early.
    if (dm)
        kvltest::disconnectCompany(*dm);
    dm.reset();
    InstanceFolderName.clear();
    erptest::ErpTest::TearDown();
}

void ImportTest::set(TClientDataSet *table, const char *field, const QVariant &value)
{
    table->Edit();
    table->FieldByName(QString::fromLatin1(field))->SetAsString(value.toString());
    table->Post();
}

bool ImportTest::load(const QByteArray &xml)
{
    const QString file = temp + QStringLiteral("/doc%1.xml").arg(++counter);
    kvltest::writeFile(file, xml);
    return imp->LoadXML(file);
}

bool ImportTest::loadFragment(const QByteArray &xml)
{
    load(xml);
    // Events and headers recorded earlier go too, so load the fragment before the operation under
    // test.
    rec.clear();
    return !imp->XMLDocument1.documentElement().isNull();
}

void ImportTest::addConstants(const QStringList &rows)
{
    TClientDataSet *t = dm->CDSTables;
    t->SetReadOnly(false);
    for (const QString &line : rows) {
        const QStringList f = line.split(QLatin1Char(';'));
        // A row needs at least four parts; a third part that is no number becomes 0.
        t->AppendRecord({f[0], f[1], f[2].toInt(), f[3]});
    }
}

QString ImportTest::erpText(TAdkDataSet &ds, TAdkSortOrder order, const QString &key, int field)
{
    ds.EmptyDataSet();
    ds.SetAdkSortOrder(order);
    if (!ds.AdkNavFind(key, true, false))
        return QStringLiteral("<none>");
    return ds.FieldByAdkIndex(field)->AsString();
}

int ImportTest::count(TAdkDataSet &ds, TAdkSortOrder order)
{
    ds.EmptyDataSet();
    ds.SetAdkSortOrder(order);
    int n = 0;
    if (ds.AdkNavFirst(false))
        do
            ++n;
        while (ds.AdkNavNext(false));
    return n;
}

} // namespace importtest
