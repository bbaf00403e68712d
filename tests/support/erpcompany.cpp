/*
 * Gives each test a company folder of its own, copied from a demo company that the simulator
 * builds at most once per process. The first call of installation() does that slow work, and
 * newCompany and SetUp share its result. SetUp points KVARNLINK_REGISTRY at the installation's
 * registry file, and TearDown puts back what the variable held before.
 */
#include "erpcompany.h"

#include "erp/adklib.h"
#include "erpsimrun.h"
#include "platform/win/inifile.h"
#include "testenv.h"

#include <QDir>
#include <QFile>

namespace erptest {

int runErpSim(const QStringList &args, const QString &registry)
{
    return kvltest::runErpSim(kvltest::binDir() + QStringLiteral("/erpsim"), args, registry);
}

const Installation *installation()
{
    // A failure is remembered as well: after a null result the simulator is not run again, and
    // newCompany returns an empty string.
    static const std::unique_ptr<Installation> made = [] {
        auto inst = std::make_unique<Installation>();
        inst->root = kvltest::makeTempDir(QStringLiteral("erpinst"));
        inst->registry = inst->root + QStringLiteral("/registry.ini");
        const QString dir = inst->root + QStringLiteral("/inst");
        inst->demoCompany = inst->root + QStringLiteral("/demo");
        // The company is made only when the install returned 0, since it is built against the
        // folder the install filled.
        if (runErpSim({QStringLiteral("install"), dir}, inst->registry) != 0
            || runErpSim({QStringLiteral("company"), inst->demoCompany, QStringLiteral("Test AB"),
                          QStringLiteral("--demo"), QStringLiteral("--install"), dir},
                         inst->registry)
                != 0)
            return std::unique_ptr<Installation>();
        inst->programFolder = dir + QStringLiteral("/program");
        inst->commonFiles = dir + QStringLiteral("/common");
        return inst;
    }();
    return made.get();
}

QString newCompany()
{
    const Installation *inst = installation();
    if (!inst)
        return {};
    const QString folder = kvltest::makeTempDir(QStringLiteral("ftg"));
    const QDir source(inst->demoCompany);
    // Takes the files directly in the demo folder; subfolders are not copied.
    for (const QString &name : source.entryList(QDir::Files))
        QFile::copy(source.filePath(name), folder + QLatin1Char('/') + name);
    return folder;
}

void setFtgValue(const QString &company, const QString &section, const QString &key, const QString &value)
{
    TIniFile(company + QStringLiteral("/Ftg.ini")).WriteString(section, key, value);
}

void ErpTest::SetUp()
{
    const Installation *inst = installation();
    ASSERT_NE(inst, nullptr) << "erpsim could not make an installation";
    // Kept apart from the value because qgetenv returns an empty array both for an unset variable
    // and for an empty one.
    m_hadRegistry = qEnvironmentVariableIsSet("KVARNLINK_REGISTRY");
    m_oldRegistry = qgetenv("KVARNLINK_REGISTRY");
    qputenv("KVARNLINK_REGISTRY", QFile::encodeName(inst->registry));
    company = newCompany();
    ASSERT_FALSE(company.isEmpty());
}

void ErpTest::TearDown()
{
    // A test that never loaded the library skips this; otherwise the close must come while it is
    // still loaded.
    if (AdkLibraryLoaded()) {
        AdkClose();
        FreeAdkLibrary();
    }
    if (m_hadRegistry)
        qputenv("KVARNLINK_REGISTRY", m_oldRegistry);
    else
        qunsetenv("KVARNLINK_REGISTRY");
}

std::unique_ptr<TAdkDatabase> ErpTest::makeDatabase() const
{
    auto db = std::make_unique<TAdkDatabase>();
    db->SetName(QStringLiteral("AdkDBSRC"));
    db->SetCompanyPath(company);
    return db;
}

} // namespace erptest
