// The settings store of the main data module: load and save sequences,
// running numbers, unattended set-up and the handlers of the settings tables.
#include "app/maindm.h"

#include "app/rulechange.h"
#include "app/ruletables.h"
#include "app/runstatus.h"
#include "app/settingsstore.h"
#include "foundation/datasetie.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "foundation/paramstr.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"
#include "platform/ledger/intentledger.h"
#include "platform/ui/dialogservice.h"
#include "platform/win/exception.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/inifile.h"
#include "platform/win/textfile.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <QDir>
#include <QFileInfo>
#include <log4cxx/level.h>

namespace {

using TableDef = TSettingsCatalog::Table;

// The name must be in the catalog. The assertion checks this in debug builds alone and the result
// is dereferenced either way, so a new table name used here has to be added to the catalog first.
const TableDef &table(const char *tableName)
{
    const TableDef *s = TSettingsCatalog::Find(QLatin1String(tableName));
    Q_ASSERT(s);
    return *s;
}

// The comparison is case-sensitive. saveSettings resolves the entries of kSaveSections through
// this, so a section listed there without a matching catalog table makes the whole save throw
// before its commit.
const TableDef &tableOfSection(const char *section)
{
    for (const TableDef &s : TSettingsCatalog::SectionTables())
        if (qstrcmp(s.section, section) == 0)
            return s;
    throw Exception(QStringLiteral("no settings table for section ") + QLatin1String(section));
}

// Load order of the one-record tables read before the table files.
const char *const kFirstLoads[] = {
    "InstallningarCDS",
    "CDSExportArticlesPrefs",
    "CDSExportBestPrefs",
    "CDSExportCustomersPrefs",
    "CDSExportContactsPrefs",
    "CDSExportSuppliersPrefs",
    "CDSExportOrderPrefs",
    "CDSExportOfferPrefs",
    "CDSExportInvoicesPrefs",
    "CDSExportPricelistsPrefs",
    "CDSExportAccountingPlanPrefs",
    "CDSExportSupplierInvoicePrefs",
    "CDSImportAgreementPrefs",
    "CDSImportArticlesPrefs",
    "CDSImportBestPrefs",
    "CDSImportCustomersPrefs",
    "CDSImportSuppliersPrefs",
    "CDSImportOrderPrefs",
    "CDSImportOffersPrefs",
    "CDSImportInvoicesPrefs",
    "CDSImportSupplierInvoicePrefs",
    "CDSImportCustomerPaymentsPrefs",
    "CDSImportProjectPrefs",
    "CDSImportContacts",
    "CDSImportManualDeliveryIn",
    "CDSImportManualDeliveryOut",
    "CDSImportInkFS",
    "CDSLopnr",
};

// Save order of the sections; "identities" is written by getLopNr only.
const char *const kSaveSections[] = {
    "general",
    "exportarticles",
    "exportbest",
    "exportcontacts",
    "exportcustomers",
    "exportsuppliers",
    "exportoffers",
    "exportorders",
    "exportinvoices",
    "exportpricelists",
    "exportsupplierinvoices",
    "exportaccountplan",
    "importagreements",
    "importarticles",
    "importbest",
    "importcustomers",
    "importsuppliers",
    "importoffers",
    "importorders",
    "importinvoices",
    "importsupplierinvoices",
    "importcustomerpayments",
    "importprojects",
    "importcontacts",
    "importpurchaseprices",
    "importmanualdeliveryin",
    "importmanualdeliveryout",
    "importdeliverynote",
    "importsalesprices",
    "visma_tid_settings",
};

// Covers both states in which a record holds values that have not been posted: a changed row and a
// newly inserted one.
bool editing(const TClientDataSet &t) { return t.State() == dsEdit || t.State() == dsInsert; }

// Detaches a detail table from its master for the life of the guard, so
// that every row is visible (and rows read from a file keep their own link
// values).
class DetachedMaster {
public:
    // The master is remembered before it is removed. A table without a master is left alone here
    // and in the destructor, so the guard can be used without asking first.
    explicit DetachedMaster(TClientDataSet &table) : m_table(table), m_master(table.MasterSource())
    {
        if (m_master)
            m_table.SetMasterSource(nullptr);
    }
    // Runs on exceptions too, so a failed load or save does not leave the detail table unlinked.
    // The table has to outlive the guard.
    ~DetachedMaster()
    {
        if (m_master)
            m_table.SetMasterSource(m_master);
    }
    // With a copy, the first of the two to die would relink the table while the other still counts
    // on it being detached.
    DetachedMaster(const DetachedMaster &) = delete;
    DetachedMaster &operator=(const DetachedMaster &) = delete;

private:
    TClientDataSet &m_table;
    // Null means that the table had no master and nothing has to be restored.
    TDataSource *m_master;
};

// Presents two separate tables as one TRuleTables. It holds references and owns neither table, so
// both must live as long as this object is in use.
class RuleTableRefs : public TRuleTables {
public:
    RuleTableRefs(TClientDataSet &rules, TClientDataSet &items) : m_rules(rules), m_items(items) {}
    TClientDataSet &Rules() override { return m_rules; }
    TClientDataSet &RuleItems() override { return m_items; }

private:
    TClientDataSet &m_rules;
    TClientDataSet &m_items;
};

// Puts the delimiter between folder and name: "D:/data" and "a.xml" give "D:/data/a.xml". The
// folder is therefore expected without a trailing slash.
QString dataFile(const QString &dataFolder, const char *name)
{
    return dataFolder + QLatin1Char('/') + QLatin1String(name);
}

} // namespace

// Has to run before the other methods that use the settings tables, because they dereference
// m_settings, m_constants and the table members without a check. The members are plain pointers to
// tables reached through the two stores created here.
void TMainDM::initSettingsStore()
{
    m_settings = std::make_unique<TSettingsStore>();
    m_constants = std::make_unique<TConstantsTable>();
    // The member is taken as a reference to a pointer, so the assignment lands in the data module
    // itself. A name unknown to the store would leave the member null, which the assertion reports
    // in debug builds.
    auto bind = [this](TClientDataSet *&member, const char *name) {
        member = m_settings->Table(QLatin1String(name));
        Q_ASSERT(member);
    };
    bind(InstallningarCDS, "InstallningarCDS");
    bind(CDSExportArticlesPrefs, "CDSExportArticlesPrefs");
    bind(CDSExportBestPrefs, "CDSExportBestPrefs");
    bind(CDSExportCustomersPrefs, "CDSExportCustomersPrefs");
    bind(CDSExportContactsPrefs, "CDSExportContactsPrefs");
    bind(CDSExportSuppliersPrefs, "CDSExportSuppliersPrefs");
    bind(CDSExportOrderPrefs, "CDSExportOrderPrefs");
    bind(CDSExportOfferPrefs, "CDSExportOfferPrefs");
    bind(CDSExportInvoicesPrefs, "CDSExportInvoicesPrefs");
    bind(CDSExportPricelistsPrefs, "CDSExportPricelistsPrefs");
    bind(CDSExportAccountingPlanPrefs, "CDSExportAccountingPlanPrefs");
    bind(CDSExportSupplierInvoicePrefs, "CDSExportSupplierInvoicePrefs");
    bind(CDSImportAgreementPrefs, "CDSImportAgreementPrefs");
    bind(CDSImportArticlesPrefs, "CDSImportArticlesPrefs");
    bind(CDSImportBestPrefs, "CDSImportBestPrefs");
    bind(CDSImportCustomersPrefs, "CDSImportCustomersPrefs");
    bind(CDSImportSuppliersPrefs, "CDSImportSuppliersPrefs");
    bind(CDSImportOrderPrefs, "CDSImportOrderPrefs");
    bind(CDSImportOffersPrefs, "CDSImportOffersPrefs");
    bind(CDSImportInvoicesPrefs, "CDSImportInvoicesPrefs");
    bind(CDSImportSupplierInvoicePrefs, "CDSImportSupplierInvoicePrefs");
    bind(CDSImportCustomerPaymentsPrefs, "CDSImportCustomerPaymentsPrefs");
    bind(CDSImportProjectPrefs, "CDSImportProjectPrefs");
    bind(CDSImportContacts, "CDSImportContacts");
    bind(CDSImportManualDeliveryIn, "CDSImportManualDeliveryIn");
    bind(CDSImportManualDeliveryOut, "CDSImportManualDeliveryOut");
    bind(CDSImportInkFS, "CDSImportInkFS");
    bind(CDSImportPurchasePrices, "CDSImportPurchasePrices");
    bind(CDSImportSalesPrices, "CDSImportSalesPrices");
    bind(CDSTidPrefs, "CDSTidPrefs");
    bind(CDSLopnr, "CDSLopnr");
    bind(CDSExportSQLPrefs, "CDSExportSQLPrefs");
    bind(CDSExportCustomerPricelistData, "CDSExportCustomerPricelistData");
    // This table belongs to the constants store and not to the settings store, which is why
    // settingsTable has to treat its name separately.
    CDSTables = &m_constants->DataSet();

    InstallningarCDS->FieldByName(QStringLiteral("SPCSPathSRC"))->OnChange = [this](TField &) {
        InstallningarCDSSPCSPathChange();
    };
    CDSExportSQLPrefs->OnPostError = [this](TClientDataSet &ds, const EDatabaseError &e, TDataAction &action) {
        CDSExportSQLPrefsPostError(ds, e, action);
    };
}

// Passing null detaches the rules: loadSettings and saveSettings then skip both rule tables.
// Otherwise the caller keeps ownership of the object it passes.
void TMainDM::setRuleTables(TRuleTables *tables)
{
    m_ruleTables = tables;
    // An adapter made by the other overload is dropped once it is no longer the one in use. The
    // comparison keeps it alive if the caller hands that same adapter back, where a plain reset
    // would leave m_ruleTables dangling.
    if (m_ownRuleTables.get() != tables)
        m_ownRuleTables.reset();
}

// For callers that have two tables and no TRuleTables object. The adapter made here is owned by
// the data module, the tables are not.
void TMainDM::setRuleTables(TClientDataSet &rules, TClientDataSet &ruleItems)
{
    auto refs = std::make_unique<RuleTableRefs>(rules, ruleItems);
    // The raw pointer is taken before the move empties refs. It stays valid, since the move passes
    // on ownership and not the object, and m_ruleTables already points to the new adapter when the
    // old one is destroyed.
    m_ruleTables = refs.get();
    m_ownRuleTables = std::move(refs);
}

// The name follows the program file: "Foo.Bar.exe" gives "Foo.Bar.ini", as just the last suffix is
// cut. The name is joined to the folder as it comes, so this relies on GetPrefsFolder returning a
// trailing delimiter.
QString TMainDM::getSettingsFileName() const
{
    const QString name = QFileInfo(ProgramFilePath()).completeBaseName() + QStringLiteral(".ini");
    return GetPrefsFolder(name) + name;
}

// This is the place the file is written to. loadSettings may read the same table from another
// place, and the next save then creates the file here.
QString TMainDM::getCustomerPricelistFileName() const
{
    return dataFile(getDataFolder(), table("CDSExportCustomerPricelistData").fileName);
}

// CDSTables is matched without regard to case and answered from the member; other names are passed
// on to the settings store.
TClientDataSet *TMainDM::settingsTable(const QString &name) const
{
    if (name.compare(QLatin1String("CDSTables"), Qt::CaseInsensitive) == 0)
        return CDSTables;
    return m_settings->Table(name);
}

const std::vector<TClientDataSet *> &TMainDM::settingsTables() const { return m_settings->SectionTables(); }

QStringList TMainDM::settingsLoadFailures() const { return m_settings->Failures(); }

QList<TConstantsTable::Row> TMainDM::constRows(const QString &constTable) const
{
    return m_constants->Rows(constTable);
}

// Goes on past problems and collects them, then throws once at the end with all messages. A caller
// that catches the exception therefore still has the tables that could be loaded. It also counts
// on initSettingsStore having run and, for the rules, on setRuleTables having been called before.
void TMainDM::loadSettings()
{
    TSettingsStore &store = *m_settings;
    store.BeginLoad();
    const QString iniFile = getSettingsFileName();
    const QString dataFolder = getDataFolder();
    QDir().mkpath(dataFolder);

    // A settings dialog's OK that died half-way is finished or undone
    // before anything is read; rules whose change cannot be settled are not
    // read (nor written) at all.
    // No OK of another process begins while the settings are read.
    QString unsettled;
    // Declared outside the try block so that, once built, it lives until the method returns and
    // covers the reading below. It is optional because its construction can throw.
    std::optional<TRuleChange::Settle> settle;
    try {
        settle.emplace(IntentLedger::fileIn(GetPrefsFolder(QString())));
        // Changes that stay undecided are logged and mark the run as having reported errors, but
        // they do not stop the rules from being read. That happens when the settling itself throws
        // and fills unsettled.
        for (const QString &open : settle->undecided()) {
            AppLogger()->LogError(open);
            RunStatus::markErrorsReported();
        }
    } catch (const std::exception &e) {
        unsettled = messageOf(e);
    }

    for (const char *name : kFirstLoads)
        store.LoadSection(table(name), iniFile, true);
    if (m_ruleTables && unsettled.isEmpty()) {
        TClientDataSet &rules = m_ruleTables->Rules();
        TClientDataSet &items = m_ruleTables->RuleItems();
        store.LoadTableFile(rules, table("Rules"), dataFile(dataFolder, table("Rules").fileName));
        // Created after the rules are loaded and gone at the end of this block, so the items are
        // linked to their rules again before the remaining tables are read.
        DetachedMaster detached(items);
        store.LoadTableFile(items, table("RuleItems"), dataFile(dataFolder, table("RuleItems").fileName));
    }
    store.LoadTableFile(*CDSExportSQLPrefs, table("CDSExportSQLPrefs"),
                        dataFile(dataFolder, table("CDSExportSQLPrefs").fileName));

    store.LoadSection(table("CDSTidPrefs"), iniFile, false);

    {
        const TableDef &prices = table("CDSExportCustomerPricelistData");
        QString file = getCustomerPricelistFileName();
        // Older installations kept the file beside the data folder, its name
        // joined to the folder's without a delimiter; read it until the file
        // has been written in its place.
        const QString beside = dataFolder + QLatin1String(prices.fileName);
        // The file in its proper place wins when both exist. With folder "C:/Data" and file name
        // "p.xml", "C:/Data/p.xml" is tried first and "C:/Datap.xml" is the fallback.
        if (!QFileInfo::exists(file) && QFileInfo::exists(beside))
            file = beside;
        store.LoadTableFile(*CDSExportCustomerPricelistData, prices, file);
    }

    store.LoadSection(table("CDSImportPurchasePrices"), iniFile, true);
    store.LoadSection(table("CDSImportSalesPrices"), iniFile, true);

    // Done before the problems are raised, so the work folders are published even when this load
    // ends with an exception.
    publishWorkFolders();

    // A copy, so the messages appended below, about unsettled changes and the constants table,
    // reach the exception but not settingsLoadFailures.
    QStringList problems = store.Failures();
    if (!unsettled.isEmpty())
        problems.append(unsettled);
    // Caught here so that a failing constants table joins the earlier problems instead of hiding
    // them.
    try {
        loadConstantsTable();
    } catch (const std::exception &e) {
        problems.append(messageOf(e));
    }
    if (!problems.isEmpty()) {
        // A command-line run ends with exit code 1.
        RunStatus::markFailed();
        throw Exception(problems.join(QStringLiteral("\r\n")));
    }
}

// Works in a fixed order: build the contents of the table files, fill in the ini sections under
// the lock, record the change, commit the ini file, then write the table files. Without a change
// object, as in Setup, the same writes happen with no record kept.
void TMainDM::saveSettings(TRuleChange *change)
{
    TSettingsStore &store = *m_settings;
    // Posts a row still being edited, so that its values are part of the section saved below.
    if (editing(*CDSExportOrderPrefs))
        CDSExportOrderPrefs->Post();
    const QString iniFile = getSettingsFileName();
    const QString dataFolder = getDataFolder();
    QDir().mkpath(dataFolder);

    // The table files and what each will hold; one that did not load
    // completely is left out.
    QList<QPair<QString, QByteArray>> files;
    // Prepares the contents in memory; the writing waits until the ini file has been committed. If
    // this step throws, saveSettings has written none of its files yet.
    const auto add = [&](TClientDataSet &dataSet, const char *name, const QString &file) {
        if (const std::optional<QByteArray> bytes = store.TableFileBytes(dataSet, table(name), file))
            files.append({file, *bytes});
    };
    add(*CDSExportSQLPrefs, "CDSExportSQLPrefs", dataFile(dataFolder, table("CDSExportSQLPrefs").fileName));
    if (m_ruleTables) {
        add(m_ruleTables->Rules(), "Rules", dataFile(dataFolder, table("Rules").fileName));
        // While linked to its master the detail table shows just the items of the current rule,
        // and the file would lose the items of the other rules. The guard lasts until the contents
        // have been taken.
        DetachedMaster detached(m_ruleTables->RuleItems());
        add(m_ruleTables->RuleItems(), "RuleItems", dataFile(dataFolder, table("RuleItems").fileName));
    }
    add(*CDSExportCustomerPricelistData, "CDSExportCustomerPricelistData", getCustomerPricelistFileName());

    {
        // Every section in one write of the file, under the writers' lock,
        // over the file as it is on disk now.
        TIniFile ini(iniFile);
        // The lock is taken before the old section texts are read, so no other writer can change
        // them between that reading and the commit.
        TIniFile::Update update(ini);
        QList<QStringList> before;
        // Filled in the order of kSaveSections, so that before[i] below is the old text of section
        // i. Both loops must run over the same list.
        if (change)
            for (const char *section : kSaveSections)
                before.append(ini.SectionText(QLatin1String(section)));
        for (const char *section : kSaveSections)
            store.SaveSection(tableOfSection(section), ini);
        if (change) {
            for (int i = 0; i < int(std::size(kSaveSections)); ++i) {
                const QString section = QLatin1String(kSaveSections[i]);
                QStringList after = ini.SectionText(section);
                // Sections whose text stays the same are left out of the record. If the user
                // changed just one export setting, a single section is recorded with its old and
                // new text.
                if (after != before[i])
                    change->addSection(iniFile, {section, before[i], std::move(after)});
            }
            for (const auto &[file, bytes] : std::as_const(files))
                change->addFile(file, bytes);
            // The record must exist before the first file changes. If the program dies between the
            // commit and the last table file, the next loadSettings finds the record and can
            // finish or undo the change; recorded later, such a half-done save would go unnoticed.
            change->Record();
        }
        // An exception before this point skips the commit and the table files as well.
        update.Commit();
    }

    // Runs after the block above has ended and the ini lock is released. The contents are those
    // built at the start, the same ones handed to the change record.
    for (const auto &[file, bytes] : std::as_const(files))
        TSettingsStore::WriteTableFile(file, bytes);

    publishWorkFolders();
}

// Saves this one table apart from saveSettings, without touching the ini file and without a change
// record.
void TMainDM::saveCustomerPricelistData()
{
    QDir().mkpath(getDataFolder());
    m_settings->SaveTableFile(*CDSExportCustomerPricelistData, table("CDSExportCustomerPricelistData"),
                              getCustomerPricelistFileName());
}

void TMainDM::loadConstantsTable()
{
    // Loading has to write to the table, so the read-only flag is lifted for that time and put
    // back on both ways out, whether the load succeeds or throws.
    const bool readOnly = CDSTables->ReadOnly();
    CDSTables->SetReadOnly(false);
    try {
        m_constants->Load();
    } catch (...) {
        CDSTables->SetReadOnly(readOnly);
        throw;
    }
    CDSTables->SetReadOnly(readOnly);
}

// Hands out the current number of the named series and stores the next one. With 41 in memory and
// 45 on disk it returns 45 and writes 46. An unknown name gives -1; a number that cannot be read
// or saved raises an exception, so a returned number has been stored.
qint64 TMainDM::getLopNr(const QString &name)
{
    TField *field = CDSLopnr->FindField(name);
    if (!field)
        return -1;
    const TableDef &lopnr = table("CDSLopnr");
    const QString failed = QStringLiteral("Kunde inte spara inställningar (") + name + QLatin1Char(')');
    TSettingsStore &store = *m_settings;
    // Never count on from numbers that were not read from the file.
    if (store.Failed(QLatin1String(lopnr.name)))
        throw Exception(failed);
    const QString iniFile = getSettingsFileName();
    // Allows a number to be drawn before loadSettings has run: the section is loaded on first
    // need.
    if (!store.Loaded(QLatin1String(lopnr.name))) {
        store.LoadSection(lopnr, iniFile, true);
        if (!store.Loaded(QLatin1String(lopnr.name)))
            throw Exception(failed);
    }

    // Under the writers' lock, from the numbers as they are on disk now: a
    // number another run drew meanwhile is never handed out again, and no
    // number is written back lower than the file holds it.
    TIniFile ini(iniFile);
    // Optional, because taking the lock can throw and is tried inside a block, while the lock must
    // be held until the method returns.
    std::optional<TIniFile::Update> update;
    try {
        update.emplace(ini);
    } catch (const std::exception &) {
        throw Exception(failed);
    }
    const QString section = QLatin1String(lopnr.section);
    // The values in memory before the change, for every number field, so that a failed save can be
    // taken back completely.
    QList<QPair<TField *, qint64>> before;
    CDSLopnr->Edit();
    // Goes through every number and not just the requested one, because the section is saved as a
    // whole and would otherwise write old values of the other series over newer ones.
    for (const TSettingsCatalog::Field &f : lopnr.fields) {
        TField *number = CDSLopnr->FieldByName(QLatin1String(f.name));
        bool ok = false;
        const qint64 onDisk = ini.ReadString(section, QLatin1String(f.name), QString()).trimmed().toLongLong(&ok);
        before.append({number, number->AsLargeInt()});
        // The higher value wins. A missing or non-numeric entry leaves ok false and the number in
        // memory stands.
        if (ok && onDisk > number->AsLargeInt())
            number->SetAsLargeInt(onDisk);
    }
    // Must come after the loop, which may just have raised this same field to the value on disk.
    const qint64 result = field->AsLargeInt();
    field->SetAsLargeInt(result + 1);
    CDSLopnr->Post();
    bool written = false;
    try {
        written = store.SaveSection(lopnr, ini);
        // A false result from SaveSection means that nothing is committed, and it is handled below
        // like an exception.
        if (written)
            update->Commit();
    } catch (const std::exception &) {
        written = false;
    }
    // Puts the old numbers back in memory, so that a number nobody received is not skipped by the
    // next call.
    if (!written) {
        CDSLopnr->Edit();
        for (const auto &[number, value] : std::as_const(before))
            number->SetAsLargeInt(value);
        CDSLopnr->Post();
        throw Exception(failed);
    }
    return result;
}

// Reads the file anew on each call and not the loaded tables, so it can be used before
// loadSettings and does not see changes that are still unsaved.
QString TMainDM::instanceSetting(const QString &key, const QString &defaultValue) const
{
    try {
        const TIniFile ini(getSettingsFileName());
        return ini.ReadString(QStringLiteral("general"), key, defaultValue);
    } catch (const std::exception &) {
        // A damaged settings file is reported by the settings load.
        return defaultValue;
    }
}

// Asks for the text with an empty default, which does not convert, so a missing key ends in
// defaultValue just like bad text. " 12 " gives 12, "12x" gives the default.
int TMainDM::instanceSetting(const QString &key, int defaultValue) const
{
    bool ok = false;
    const int value = instanceSetting(key, QString()).trimmed().toInt(&ok);
    return ok ? value : defaultValue;
}

// Loads the existing settings, lays the values of setup.ini over them and saves the result. False
// means that something was not carried out as written; settings may have been saved even then,
// since unknown names and overlong values do not stop the run.
bool TMainDM::Setup()
{
    AppLogger()->LogInfo(QStringLiteral("Setup initialized"));
    struct Key {
        const char *key;
        const char *field;
        // When set, a key missing from setup.ini empties the field; otherwise the field keeps its
        // loaded value. A setup.ini without VismaPath thus clears the company folder but leaves
        // the user names and passwords.
        bool clearWhenMissing;
    };
    static const Key keys[] = {
        {"VismaPath", "SPCSPathSRC", true},
        {"IntegrationUsername", "CompanyUsername", false},
        {"IntegrationPassword", "CompanyPassword", false},
        {"AdminSQLAuthMode", "CompanySQLAuthMode", false},
        {"AdminSQLUsername", "CompanySQLUsername", false},
        {"AdminSQLPassword", "CompanySQLPassword", false},
    };
    // A set-up that is not carried out as written fails (exit code 1), with
    // a message naming the file, section, key or folder.
    bool complete = true;
    try {
        InstallningarCDS->EmptyDataSet();
        // Throws if any part failed to load, which ends the set-up before anything is saved.
        loadSettings();
        // Looked up in the current directory of the process, not beside the program file, so the
        // caller's working directory matters.
        const QString setupIni = QDir::current().absoluteFilePath(QStringLiteral("setup.ini"));
        if (QFileInfo(setupIni).isFile()) {
            TIniFile ini(setupIni);
            const QString section = QStringLiteral("General");
            // Names the program does not read are reported; the keys it
            // knows are applied all the same.
            for (const QString &other : ini.ReadSections()) {
                if (other.compare(section, Qt::CaseInsensitive) != 0) {
                    AppLogger()->LogWarn(QStringLiteral("Okänd sektion [%1] i %2").arg(other, setupIni));
                    complete = false;
                }
            }
            for (const QString &name : ini.ReadSection(section)) {
                const bool known = std::any_of(std::begin(keys), std::end(keys), [&](const Key &k) {
                    return name.compare(QLatin1String(k.key), Qt::CaseInsensitive) == 0;
                });
                if (!known) {
                    AppLogger()->LogWarn(QStringLiteral("Okänd nyckel %1 i [%2] i %3").arg(name, section, setupIni));
                    complete = false;
                }
            }
            // A company folder that is none is never stored over a working one.
            const QString company = ini.ReadString(section, QStringLiteral("VismaPath"), QString());
            // An empty or missing path skips the folder checks and clears the setting below. The
            // exceptions for a bad path leave before saveSettings, so the stored settings stay as
            // they were.
            if (!company.isEmpty()) {
                if (!QFileInfo(company).isDir())
                    throw Exception(QStringLiteral("VismaPath i %1: mappen %2 finns inte").arg(setupIni, company));
                if (!QFileInfo(QDir(company).filePath(QStringLiteral("Ftg.ini"))).isFile())
                    throw Exception(QStringLiteral("VismaPath i %1: mappen %2 är inget företag (Ftg.ini saknas)")
                                        .arg(setupIni, company));
            }
            InstallningarCDS->Edit();
            try {
                for (const Key &k : keys) {
                    TField *f = InstallningarCDS->FieldByName(QLatin1String(k.field));
                    // The field's own text serves as the default, so a missing key writes back
                    // what is already there.
                    const QString fallback = k.clearWhenMissing ? QString() : f->AsString();
                    const QString value = ini.ReadString(section, QLatin1String(k.key), fallback);
                    // A value the field cannot hold is refused, never cut:
                    // the setting keeps what it had.
                    if (f->DataType() == ftString && f->Size() > 0 && value.size() > f->Size()) {
                        // With a field size of 10, a value of 11 characters ends here while one of
                        // 10 is stored. The remaining keys are still applied.
                        AppLogger()->LogError(QStringLiteral("%1 i [%2] i %3 är för långt: %4 tecken, högst %5")
                                                  .arg(QLatin1String(k.key), section, setupIni)
                                                  .arg(value.size())
                                                  .arg(f->Size()));
                        complete = false;
                        continue;
                    }
                    f->SetAsString(value);
                }
                InstallningarCDS->Post();
            } catch (...) {
                // Takes the record out of edit mode and drops the values set so far, before the
                // outer handler logs the error.
                InstallningarCDS->Cancel();
                throw;
            }
        } else {
            // The settings are still written from what was loaded.
            AppLogger()->LogError(QStringLiteral("Hittade inte %1").arg(setupIni));
            complete = false;
        }
        // Also reached with complete false, so the values that could be applied are kept.
        saveSettings();
        if (!complete)
            AppLogger()->LogError(QStringLiteral("Setup was not completed as written"));
        return complete;
    } catch (const std::exception &e) {
        LogWithException(log4cxx::Level::getError(), QStringLiteral("Failed to perform setup"), e);
        return false;
    }
}

// Connected to the change event of the path field in initSettingsStore, so listeners hear of a new
// company folder when the field changes and need not wait for a save.
void TMainDM::InstallningarCDSSPCSPathChange() { emit companyFolderChanged(); }

// Replaces the dataset's own error message with one that adds the hint about duplicate names. The
// dialog must be shown before the action is set and the method returns, as daAbort then ends the
// failed post without a further message.
void TMainDM::CDSExportSQLPrefsPostError(TClientDataSet &, const EDatabaseError &error, TDataAction &action)
{
    ui::MessageDialogRequest request;
    request.type = ui::MsgDlgType::Custom;
    request.text =
        QStringLiteral("Ett fel uppstod: ") + error.message()
        + QStringLiteral(
            "\r\nNotera att samma namn inte får förekomma vid mer än ett tillfälle.\r\nAnvänd escape för att avbryta.");
    request.buttons = {{ui::MsgDlgBtn::OK, QString()}};
    ui::dialogService().showMessage(request);
    action = daAbort;
}
