// The binding and the locator against the simulated ERP of the build tree:
// an installation made by erpsim is found, its libadk.so binds every export
// and answers through the wrappers.
#include "erp/adkinfo.h"
#include "erp/adklib.h"
#include "erp/adktypes.h"
#include "erpcompany.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QFile>

TEST(AdkInstallation, ErpSimInstallationIsFoundAndBinds)
{
    const QString root = kvltest::makeTempDir(QStringLiteral("erp"));
    const QString registry = root + QStringLiteral("/registry.ini");
    const QByteArray oldRegistry = qgetenv("KVARNLINK_REGISTRY");
    qputenv("KVARNLINK_REGISTRY", QFile::encodeName(registry));
    const QString inst = root + QStringLiteral("/inst");
    const QString company = inst + QStringLiteral("/companies/ftg1");
    ASSERT_EQ(erptest::runErpSim({QStringLiteral("install"), inst}, registry), 0);
    ASSERT_EQ(erptest::runErpSim(
                  {QStringLiteral("company"), company, QStringLiteral("Test AB"), QStringLiteral("--install"), inst},
                  registry),
              0);

    const TAdkInfo info;
    EXPECT_EQ(info.AdkDll(), inst + QStringLiteral("/program"));
    EXPECT_EQ(info.LastCompany(), company + QLatin1Char('/'));

    // The simulated library carries a version from 17.1 on: every export binds.
    ASSERT_TRUE(LoadAdkLibrary(info.AdkDll(), QStringLiteral("17.1")));
    const TAdkEntries &e = AdkEntries();
#define KVL_CHECK_BOUND(name, decorated, type) EXPECT_NE(e.name, nullptr) << decorated;
    KVL_ADK_EXPORTS(KVL_CHECK_BOUND)
#undef KVL_CHECK_BOUND

    const QByteArray common = QFile::encodeName(info.CommonFiles());
    ASSERT_EQ(AdkOpen2(common, QFile::encodeName(company), "", "").lRc, 0)
        << FormatAdkError(AdkOpen2(common, QFile::encodeName(company), "", ""), QString()).toStdString();
    std::int32_t program = 0, second = 0;
    QByteArray name;
    EXPECT_EQ(AdkGetVariant(program, second, name, common).lRc, 0);
    EXPECT_NE(program, apUnknown);

    // A record that is not there: the error record and its Swedish text.
    TAdkData data = AdkCreateData(adkcat::tableInfo(atKunder)->adkId);
    ASSERT_TRUE(AdkDataAssigned(data));
    EXPECT_EQ(AdkSetStr(data, 0, "NOSUCHCUSTOMER").lRc, 0);
    const AdkErrorRec notFound = AdkFind(data);
    EXPECT_EQ(notFound.lRc, ADK_ERR_NOT_FOUND);
    EXPECT_TRUE(FormatAdkError(notFound, QString()).startsWith(QStringLiteral("Visma Integration felkod 115: ")));
    AdkDeleteStruct(data);
    AdkClose();
    FreeAdkLibrary();
    if (oldRegistry.isEmpty())
        qunsetenv("KVARNLINK_REGISTRY");
    else
        qputenv("KVARNLINK_REGISTRY", oldRegistry);
}
