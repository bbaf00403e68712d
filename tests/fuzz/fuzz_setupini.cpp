// The unattended set-up as "kvarnlink setup" runs it: a setup.ini in the
// current folder, its values taken into the general settings and saved.
// Any file either sets up (true) or is refused or carried out in part
// (false), never a crash or an exception out of the set-up. A set-up that
// went through is what the settings then hold: each key of [General] that
// the file gives reads back from the saved settings as the file gave it
// (passwords too, which are stored protected), and a missing VismaPath
// leaves no company folder.
#include "fuzztarget.h"

#include "app/maindm.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/inifile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// One main data module per process, its folders and current folder in a
// scratch area (the constants table the settings load needs lies there).
struct Setup {
    QString root = QDir::tempPath() + QStringLiteral("/kvl-fuzz-setupini-%1").arg(qint64(::getpid()));
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<TMainDM> dm;
    QString setupIni;

    Setup()
    {
        for (const char *sub : {"data", "config", "runtime", "cwd/tables"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        setenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
        setenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toLocal8Bit().constData(), 1);
        unsetenv("KVARNLINK_REGISTRY");
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "fuzz_setupini";
            static char *argv[] = {name, nullptr};
            app = std::make_unique<QCoreApplication>(argc, argv);
        }
        QFile table(root + QStringLiteral("/cwd/tables/ooi.table"));
        if (table.open(QIODevice::WriteOnly))
            table.write("atOrder;doknr;0;OOI_HEAD_DOCUMENT_NUMBER\r\n");
        table.close();
        setupIni = root + QStringLiteral("/cwd/setup.ini");
        InstanceFolderName = QStringLiteral("fuzz");
        dm = std::make_unique<TMainDM>();
    }
    ~Setup()
    {
        dm.reset();
        QDir(root).removeRecursively();
    }
};

struct Key {
    const char *key;
    const char *field;
};
const Key kTextKeys[] = {
    {"IntegrationUsername", "CompanyUsername"},
    {"IntegrationPassword", "CompanyPassword"},
    {"AdminSQLUsername", "CompanySQLUsername"},
    {"AdminSQLPassword", "CompanySQLPassword"},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    {
        QFile f(setup.setupIni);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    // The set-up and the settings load read relative to the current folder
    // (setup.ini, tables/ooi.table); the fuzzer's own paths are the caller's.
    struct InScratch {
        QString back = QDir::currentPath();
        explicit InScratch(const QString &folder)
        {
            if (!QDir::setCurrent(folder))
                fuzzFailure("cannot enter the scratch folder");
        }
        ~InScratch() { QDir::setCurrent(back); }
    } inScratch(setup.root + QStringLiteral("/cwd"));
    bool done = false;
    try {
        done = setup.dm->Setup();
    } catch (...) {
        fuzzFailure("an exception left the set-up");
    }
    if (!done)
        return 0;

    // What the file gives, read as the set-up reads it.
    TIniFile ini(setup.setupIni);
    const QString section = QStringLiteral("General");
    TMainDM &dm = *setup.dm;
    dm.InstallningarCDS->EmptyDataSet();
    try {
        dm.loadSettings();
    } catch (const std::exception &) {
        fuzzFailure("the settings a set-up saved do not load");
    }
    TClientDataSet &general = *dm.InstallningarCDS;
    for (const Key &k : kTextKeys) {
        const QString given = ini.ReadString(section, QLatin1String(k.key), QStringLiteral("\x01missing"));
        if (given == QLatin1String("\x01missing"))
            continue;
        if (general.FieldByName(QLatin1String(k.field))->AsString() != given)
            fuzzFailure("a value of setup.ini does not read back from the saved settings");
    }
    const QString mode = ini.ReadString(section, QStringLiteral("AdminSQLAuthMode"), QString());
    bool isNumber = false;
    const int modeValue = mode.trimmed().toInt(&isNumber);
    if (isNumber && general.FieldByName(QStringLiteral("CompanySQLAuthMode"))->AsInteger() != modeValue)
        fuzzFailure("AdminSQLAuthMode of setup.ini does not read back from the saved settings");
    if (ini.ReadString(section, QStringLiteral("VismaPath"), QString()).isEmpty()
        && !general.FieldByName(QStringLiteral("SPCSPathSRC"))->AsString().isEmpty())
        fuzzFailure("a set-up without VismaPath left a company folder");
    return 0;
}
