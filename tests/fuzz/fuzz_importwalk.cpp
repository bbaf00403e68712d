// The import's walk of a loaded document into the ERP: any document that
// loads goes through every kind's checks and import against a company of
// the simulated ERP, and either lands or is refused with messages; each
// nested progress section it opens is closed again.
#include "fuzztarget.h"

#include "app/maindm.h"
#include "app/nullprogresssink.h"
#include "foundation/winutil.h"
#include "import/dmimport.h"
#include "import/keyhelperdm.h"
#include "maindmcompany.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <unistd.h>

namespace {

// Keeps a balance of nested sections, which the fuzz loop reads after each step.
class Progress : public TNullProgressSink {
public:
    // The flag adds 1 or 0, so plain entries leave the balance alone: two nested entries, one
    // plain and two closings end at 0.
    void addEventItem(const QString &, bool nested) override { open += nested; }
    void CloseNestedEventItem() override { --open; }
    void nextEvent(const QString &, int) override {}
    void setEventCount(int) override {}
    void reportError(const QString &, int) override {}
    int open = 0;
};

bool runErpSim(const QStringList &args, const QString &registry)
{
    // KVL_ERPSIM: another build's erpsim (a fuzz build may leave its own out).
    return kvltest::runErpSim(qEnvironmentVariable("KVL_ERPSIM", QStringLiteral(KVL_FUZZ_ERPSIM)), args, registry) == 0;
}

// One installation, demo company and main data module per process.
struct Setup {
    // The process id keeps fuzz processes running side by side out of each other's folders.
    // Members are initialised in declaration order, so root must stay above document, which is
    // built from it.
    QString root = QDir::tempPath() + QStringLiteral("/kvl-fuzz-importwalk-%1").arg(qint64(::getpid()));
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<TMainDM> dm;
    std::unique_ptr<TKeyHelperDM> keys;
    std::unique_ptr<TDMImport> imp;
    Progress progress;
    QString document = root + QStringLiteral("/doc.xml");

    Setup()
    {
        for (const char *sub : {"data", "config", "runtime"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
        // The variables are set before the application and the data module are created, so that
        // both start with the scratch folders.
        setenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toLocal8Bit().constData(), 1);
        setenv("XDG_RUNTIME_DIR", (root + QStringLiteral("/runtime")).toLocal8Bit().constData(), 1);
        if (!QCoreApplication::instance()) {
            // QCoreApplication keeps references to argc and argv for its whole life, hence the
            // statics.
            static int argc = 1;
            static char name[] = "fuzz_importwalk";
            static char *argv[] = {name, nullptr};
            app = std::make_unique<QCoreApplication>(argc, argv);
        }
        const QString registry = root + QStringLiteral("/registry.ini");
        const QString inst = root + QStringLiteral("/inst");
        const QString company = root + QStringLiteral("/company");
        // The company is made from the installation, so the order matters, and a failed install
        // skips the second run. Without a company no input could be tested, so the process stops.
        if (!runErpSim({QStringLiteral("install"), inst}, registry)
            || !runErpSim({QStringLiteral("company"), company, QStringLiteral("Test AB"), QStringLiteral("--demo"),
                           QStringLiteral("--install"), inst},
                          registry)) {
            std::fprintf(stderr, "erpsim could not make a company\n");
            std::abort();
        }
        setenv("KVARNLINK_REGISTRY", registry.toLocal8Bit().constData(), 1);
        InstanceFolderName = QStringLiteral("fuzz");
        dm = std::make_unique<TMainDM>();
        // No constants table: the keys are the ERP's own.
        kvltest::connectCompany(*dm, company);
        keys = std::make_unique<TKeyHelperDM>();
        imp = std::make_unique<TDMImport>();
        // The import gets the address of a member of this struct, so imp must be gone before
        // progress is.
        imp->SetProgress(&progress);
        // Waits and message handling are replaced by empty functions, so that a step spends no
        // time on them.
        imp->Sleeper = [](int) {};
        imp->ProcessMessages = [] {};
    }
    ~Setup()
    {
        // Taken down in reverse order of creation: the import and key helper go first, the company
        // is disconnected while its data module still exists, and the folders are removed last.
        imp.reset();
        keys.reset();
        if (dm)
            kvltest::disconnectCompany(*dm);
        dm.reset();
        QDir(root).removeRecursively();
    }
};

using Step = bool (TDMImport::*)();

// Each kind's check stands directly before its import, and the loop runs them in this order. A new
// kind needs both entries here to be covered.
const Step kSteps[] = {
    &TDMImport::CheckCustomers,
    &TDMImport::ImportCustomers,
    &TDMImport::CheckSuppliers,
    &TDMImport::ImportSuppliers,
    &TDMImport::CheckContacts,
    &TDMImport::ImportContacts,
    &TDMImport::CheckArticles,
    &TDMImport::ImportArticles,
    &TDMImport::CheckOrders,
    &TDMImport::ImportOrders,
    &TDMImport::CheckOffers,
    &TDMImport::ImportOffers,
    &TDMImport::CheckInvoices,
    &TDMImport::ImportInvoices,
    &TDMImport::CheckAgreements,
    &TDMImport::ImportAgreements,
    &TDMImport::CheckCustomerPayments,
    &TDMImport::ImportCustomerPayments,
    &TDMImport::CheckSalesPrices,
    &TDMImport::ImportSalesPrices,
    &TDMImport::CheckPurchasePrices,
    &TDMImport::ImportPurchasePrices,
    &TDMImport::CheckBest,
    &TDMImport::ImportBest,
    &TDMImport::CheckDeliveryNotes,
    &TDMImport::ImportDeliveryNotes,
    &TDMImport::CheckSupplierInvoices,
    &TDMImport::ImportSupplierInvoices,
    &TDMImport::CheckProjects,
    &TDMImport::ImportProjects,
    &TDMImport::CheckManualDeliveryIn,
    &TDMImport::ImportManualDeliveryIn,
    &TDMImport::CheckManualDeliveryOut,
    &TDMImport::ImportManualDeliveryOut,
    &TDMImport::CheckInventory,
    &TDMImport::ImportInventory,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built at the first input and then kept, so every later input meets the same company,
    // including what earlier imports left in it.
    static Setup setup;
    {
        // The inner block closes the file, and so flushes it, before LoadXML opens it by name.
        QFile f(setup.document);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    try {
        // A false result alone does not end the run: if a root element is present, the document
        // still goes through the steps. Only a refused load without a root stops here.
        if (!setup.imp->LoadXML(setup.document) && setup.imp->XMLDocument1.documentElement().isNull())
            return 0;
    } catch (const std::exception &) {
        return 0;
    }
    // The results are ignored on purpose of coverage: an import runs even when its check has just
    // said no, and a step that raises does not keep the following ones from running.
    for (const Step step : kSteps) {
        setup.progress.open = 0;
        try {
            (void)(setup.imp.get()->*step)();
        } catch (const std::exception &) {
            // Refused with a message: a valid outcome.
        }
        // This stands after the try block, so a step that raised must have closed its sections
        // too. One closing too many gives -1 and fails as well.
        if (setup.progress.open != 0)
            fuzzFailure("a nested progress section was left open");
    }
    return 0;
}
