#pragma once
// The main data module: settings, folders, connections and running numbers.
// It reports (work areas, timestamps, connections, the fetch counter) into
// the sink the program gives it (SetProgress); without one, nowhere.
#include "app/constantstable.h"
#include "app/progressclient.h"
#include "app/ruletables.h"
#include "platform/dataset/dbtypes.h"

#include <QObject>
#include "app/maindmconnections.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <bitset>
#include <functional>
#include <memory>
#include <vector>

class EDatabaseError;
class QTimer;
class TAdkDatabase;
class TAdkDataSet;
namespace sql {
class TADOConnection;
}
class TWorkAreaMovers;
class TClientDataSet;
class TRuleChange;
class TSettingsStore;
class TXmlCommandHelper;

class TMainDM : public QObject, public TProgressClient {
    Q_OBJECT
public:
    explicit TMainDM(QObject *owner = nullptr);
    ~TMainDM() override;

    // Creation handler: instance name, logger of the instance, folder entries.
    void DataModuleCreate();
    // Instance name from the command line ("/appinstance", "/appinst" or
    // "/profile" followed by the name; exact letter case).
    void getApplicationInstance();
    // Per-instance logger configuration (copied once, never overwritten).
    void UpdateLogInstance(const QString &appinst);

    // Unattended set-up from setup.ini in the current folder. False when it failed.
    bool Setup();

    QString getPluginFolder() const;
    QString getRuleFolder() const;
    QString getScriptFolder() const;
    QString getDataFolder() const;
    QString getPluginTmpFolder() const;
    QString getLogFolder() const;
    QString getDefaultLogFile() const;

    // --- Connections --------------------------------------------------------
    // The ERP company of the settings (SPCSPathSRC, CompanyUsername,
    // CompanyPassword); failures raise "Kunde inte ansluta till SPCS: ...".
    void connectSPCS();
    void disconnectSPCSSRC();
    // Closes, then opens the ERP table datasets in their order.
    void openADK();
    void closeADK();
    // The company database over SQL; the connection string is built at each
    // connect and logged with its password masked.
    void connectODBC();
    void disconnectODBC();
    // The time-reporting database; a second connect while open changes nothing.
    void connectVismaTid(bool ignoreTable);
    void disconnectVismaTid();
    QString TransformConnectionString(const QString &aConStr, bool ignoreTable) const;
    // The connection string adminODBC gets at the next connect.
    QString companyConnectionString() const;
    // The datasets openADK opens, with their report names and failure classes.
    const std::vector<TAdkDataSetEntry> &adkOpenOrder() const { return m_adkOpenOrder; }

    TAdkDatabase *AdkDBSRC = nullptr;
    TAdkDataSet *AdkKunder = nullptr;
    TAdkDataSet *ADKLeverantorer = nullptr;
    TAdkDataSet *AdkOrder = nullptr;
    TAdkDataSet *AdkOffert = nullptr;
    // The rows of the current order and offer (children of AdkOrder and AdkOffert).
    TAdkDataSet *AdkOrderRader = nullptr;
    TAdkDataSet *AdkOffertRader = nullptr;
    TAdkDataSet *ADKLevFakturor = nullptr;
    TAdkDataSet *ADKBest = nullptr;
    TAdkDataSet *ADKFakturor = nullptr;
    TAdkDataSet *AdkPrm = nullptr;
    TAdkDataSet *AdkAvtal = nullptr;
    TAdkDataSet *AdkArtikelKontering = nullptr;
    TAdkDataSet *ADKKontakter = nullptr;
    TAdkDataSet *ADKArtiklar = nullptr;
    TAdkDataSet *AdkInkPris = nullptr;
    TAdkDataSet *ADKKundinbetalningar = nullptr;
    TAdkDataSet *AdkPrislistor = nullptr;
    TAdkDataSet *AdkForsaljningspriser = nullptr;
    TAdkDataSet *AdkPaketArtiklar = nullptr;
    TAdkDataSet *ADKKolli = nullptr;
    TAdkDataSet *ADKManuellIn = nullptr;
    TAdkDataSet *AdkManuellUt = nullptr;
    TAdkDataSet *AdkInkFs = nullptr;
    TAdkDataSet *ADKProjekt = nullptr;
    // Opened by the import code itself; closed by closeADK.
    TAdkDataSet *AdkArtikelSprak = nullptr;
    // Inventory counts (atInventering), opened by the inventory import.
    TAdkDataSet *AdkInventering = nullptr;
    // The rows of the invoice and agreement heads (their child datasets,
    // opened with the head).
    TAdkDataSet *AdkFakturaRader = nullptr;
    TAdkDataSet *AdkAvtalRader = nullptr;
    // The rows of purchase orders, incoming delivery notes and supplier
    // invoices (children of ADKBest, AdkInkFs and ADKLevFakturor).
    TAdkDataSet *ADKBestRader = nullptr;
    TAdkDataSet *ADKInkFsRader = nullptr;
    TAdkDataSet *ADKLevFakturaRader = nullptr;
    // The rows of parcels (children of ADKKolli).
    TAdkDataSet *AdkKolliRader = nullptr;
    // Records of any table; the import of such records switches its table.
    TAdkDataSet *ADKAux = nullptr;
    sql::TADOConnection *adminODBC = nullptr;
    sql::TADOConnection *VismaTidConnection = nullptr;

    // --- Work areas -------------------------------------------------------
    // The work area of a direction (0 export, any other value import): the
    // base (FORCED_WORKFOLDER when set, else the base folder), "export" or
    // "import", a delimiter and subdir (trailing delimiter only when subdir
    // is empty). getArchiveFolder follows the same rule.
    QString getWorkFolder(int flag, const QString &subdir) const;
    QString getArchiveFolder(int flag, const QString &title) const;
    // The log file handed to the plug-ins: DEBUG_LOG_TO_FILE when set and
    // its folder exists or can be made, else the daily log file.
    QString getLogFile() const;
    // Script API: archive a processed or faulty file; failures become error
    // lines, never exceptions. A processed file never replaces one of its
    // name unless overwrite_existing: it goes in under a name that does not
    // clash. A file that cannot be moved is recorded in the work area's
    // journal (see SettleJournal).
    void ArchiveCompleteFile(const QString &filename, const QString &subfolder, int flag, bool overwrite_existing);
    void ArchiveFailedFile(const QString &filename, const QString &subfolder, int flag);
    // Moves the file into folder (made when missing), replacing a file of its
    // name (overwrite) or taking a name that does not clash, which is said
    // into progress; returns the path it went to. Raises "Kunde inte flytta
    // fil, gör detta manuellt: " with the path and the reason.
    static QString ArchiveFile(TProgressSink &progress, const QString &filename, const QString &folder, bool overwrite);
    // What the import wrote to the ERP from the file loaded last (its
    // imported items), set by the import module: a failed file names them.
    static inline std::function<QStringList()> WrittenFromFile;
    // Of a listing of files to import, the ones the work area's journal does
    // not hold: a recorded file is moved where it was to go, or reported
    // (level 2) when it still cannot be; either way it is left out.
    QStringList SettleJournal(int flag, const QStringList &files);
    // Script API: moves every "xformed_" file of "obehandlade" to "felaktiga".
    void CleanUpXFormed(int flag);
    // The movers of the work areas (the main window's file movers); they
    // report into the sink each call is given.
    TWorkAreaMovers &Movers();

    // --- Services offered to scripts and the export engine ---------------
    // The cancel flag: set by the progress window and by scripts, read by
    // scripts; reset only by a script. A run whose script has read it stops
    // where the script looks at it (the shipped import: between two files),
    // so the operator's cancel does not cut a file short.
    bool getCancelling() const
    {
        m_cancelRead = true;
        return FCancelling;
    }
    void setCancelling(bool cancel) { FCancelling = cancel; }
    bool cancelRead() const { return m_cancelRead; }
    bool cancelFlag() const { return FCancelling; } // as the host reads it
    void forgetCancelRead() { m_cancelRead = false; }
    // Items chunkno*size .. chunkno*size+size-1 of the source (fewer at the end).
    static QStringList GetChunk(const QStringList &source, int chunkno, int size);
    // The characters of s that are not in the 8-bit set; characters above
    // 255 always stay.
    static QString StripCharsInSet(const QString &s, const std::bitset<256> &set);
    // Removes the control characters 0-31 except line feed and carriage
    // return, and 127.
    static QString StripCharsInSet2(const QString &s);
    // Always a new, empty list.
    static QStringList GetExtraParams() { return {}; }
    // Starts the program (its parameters split into arguments, never through
    // a shell) in the folder and waits at most 30 s; a program still running
    // then goes on. A failure to start raises "Fel när extern applikation
    // skulle köras: " + the reason.
    static void RunProgram(const QString &pathprogram, const QString &parameters, const QString &Directory);
    static int RunProgramWaitMs;
    // Script API: named timestamps of the timestamp store (TDateTime values).
    // The default comes back for a name that has none stored.
    double GetTimestampByName(const QString &tname, double defValue);
    void SaveTimestampByName(const QString &tname, double value);
    // The full name of the timestamp store.
    QString getTimestampFile() const;
    // Fetch counter: every 10 s while enabled, reports how many records the
    // order selection has fetched (the export engine switches it on and off).
    QTimer *Timer1 = nullptr;
    void Timer1Timer();
    // The number of records of the open order selection; unset or -1 when
    // none is open (wired by the export engine).
    std::function<int()> OrderSelectionCount;

    // --- The last dispatched command line -------------------------------
    // A copy of the last command; none until the first dispatch.
    const TXmlCommandHelper *LastCommand() const { return flastcommand.get(); }
    void setLastCommand(const TXmlCommandHelper &command);
    // The selected record of the last command line: its "/id" when the
    // register matches (or registry is -1); otherwise an empty list.
    QStringList getCommandLineSelection(int registry) const;

private:
    bool FCancelling = false;
    mutable bool m_cancelRead = false; // the running script has read the cancel flag
    std::unique_ptr<TWorkAreaMovers> m_movers;
    void createConnections();
    std::vector<TAdkDataSetEntry> m_adkOpenOrder;
    std::vector<std::unique_ptr<QObject>> m_connectionObjects;
    std::unique_ptr<TXmlCommandHelper> flastcommand;

public:
    // ---- Settings store (maindmsettings.cpp) ----------------------------
    // Every setting lives in a one-record table below, stored in one section
    // of the settings file; the multi-row tables live in ';'-delimited files
    // of the data folder. Readers take values by field name after
    // loadSettings.

    // Fills every settings table, the running numbers, the table files and
    // the constants table, and prepares the work folders. A section or file
    // that fails to load is reported and left out of every later save; the
    // load goes on with the others and raises at the end (as it does when
    // the constants table is missing).
    void loadSettings();
    // Writes every settings table that loaded completely (not the running
    // numbers) and the table files; write errors raise. With a change, the
    // sections and files written join it and it is recorded before the
    // first of them is written (under the settings file's writers' lock);
    // after a failure its Undo() puts back what was written.
    void saveSettings(TRuleChange *change = nullptr);
    // Full name of the settings file (the program's name with ".ini").
    QString getSettingsFileName() const;
    // A key of [general] read straight from the settings file, for the
    // settings that act before or apart from the settings tables
    // (RUN_LOCK_WAIT_SECONDS, LOCALE, SCRIPT_TIMEOUT_SECONDS); the default
    // when the key is missing or the file cannot be read.
    QString instanceSetting(const QString &key, const QString &defaultValue = QString()) const;
    int instanceSetting(const QString &key, int defaultValue) const;
    // The running number `name` of the section "identities", which is stored
    // at once as the number plus one; -1 for an unknown name.
    qint64 getLopNr(const QString &name);
    // Loads CDSTables from "ooi.table" (last step of loadSettings).
    void loadConstantsTable();
    // Writes the customer price-list data file of the data folder.
    void saveCustomerPricelistData();
    // The customer price-list data file: the data folder, a delimiter,
    // "exportcustomerpricelist.txt".
    QString getCustomerPricelistFileName() const;
    // The rows of CDSTables for one record kind, in const_value order.
    QList<TConstantsTable::Row> constRows(const QString &constTable) const;

    // The rule tables of the plug-in module; registered by the program.
    // Without them the rule files are neither read nor written.
    void setRuleTables(TRuleTables *tables);
    // The same for two tables that outlive this module (not owned).
    void setRuleTables(TClientDataSet &rules, TClientDataSet &ruleItems);
    TRuleTables *ruleTables() const { return m_ruleTables; }

    // The text of one field of a one-record settings table; empty when the
    // table is closed or has no such field (settingText of
    // app/settingvalue.h under Missing::Default, which the code reads with).
    static QString settingText(TClientDataSet *table, const char *field);

    // A settings table by name (ignoring case); nullptr when unknown.
    TClientDataSet *settingsTable(const QString &name) const;
    // The one-record settings tables (the settings dialog cancels their edits).
    const std::vector<TClientDataSet *> &settingsTables() const;
    // The loads of the last loadSettings that failed, one text each.
    QStringList settingsLoadFailures() const;
    TSettingsStore &settingsStore() const { return *m_settings; }

    // Change handler of SPCSPathSRC: the company folder changed.
    void InstallningarCDSSPCSPathChange();
    // Post-error handler of CDSExportSQLPrefs: a query name used twice.
    void CDSExportSQLPrefsPostError(TClientDataSet &dataSet, const EDatabaseError &error, TDataAction &action);

    TClientDataSet *InstallningarCDS = nullptr;
    TClientDataSet *CDSExportArticlesPrefs = nullptr;
    TClientDataSet *CDSExportBestPrefs = nullptr;
    TClientDataSet *CDSExportCustomersPrefs = nullptr;
    TClientDataSet *CDSExportContactsPrefs = nullptr;
    TClientDataSet *CDSExportSuppliersPrefs = nullptr;
    TClientDataSet *CDSExportOrderPrefs = nullptr;
    TClientDataSet *CDSExportOfferPrefs = nullptr;
    TClientDataSet *CDSExportInvoicesPrefs = nullptr;
    TClientDataSet *CDSExportPricelistsPrefs = nullptr;
    TClientDataSet *CDSExportAccountingPlanPrefs = nullptr;
    TClientDataSet *CDSExportSupplierInvoicePrefs = nullptr;
    TClientDataSet *CDSImportAgreementPrefs = nullptr;
    TClientDataSet *CDSImportArticlesPrefs = nullptr;
    TClientDataSet *CDSImportBestPrefs = nullptr;
    TClientDataSet *CDSImportCustomersPrefs = nullptr;
    TClientDataSet *CDSImportSuppliersPrefs = nullptr;
    TClientDataSet *CDSImportOrderPrefs = nullptr;
    TClientDataSet *CDSImportOffersPrefs = nullptr;
    TClientDataSet *CDSImportInvoicesPrefs = nullptr;
    TClientDataSet *CDSImportSupplierInvoicePrefs = nullptr;
    TClientDataSet *CDSImportCustomerPaymentsPrefs = nullptr;
    TClientDataSet *CDSImportProjectPrefs = nullptr;
    TClientDataSet *CDSImportContacts = nullptr;
    TClientDataSet *CDSImportManualDeliveryIn = nullptr;
    TClientDataSet *CDSImportManualDeliveryOut = nullptr;
    TClientDataSet *CDSImportInkFS = nullptr;
    TClientDataSet *CDSImportPurchasePrices = nullptr;
    TClientDataSet *CDSImportSalesPrices = nullptr;
    TClientDataSet *CDSTidPrefs = nullptr;
    TClientDataSet *CDSLopnr = nullptr;
    TClientDataSet *CDSExportSQLPrefs = nullptr;
    TClientDataSet *CDSExportCustomerPricelistData = nullptr;
    TClientDataSet *CDSTables = nullptr;

signals:
    // SPCSPathSRC was assigned: the ERP company connection must be closed.
    void companyFolderChanged();

private:
    void initSettingsStore();
    // Publishes the two work areas and creates their folder trees (part of
    // every load and save).
    void publishWorkFolders();

    std::unique_ptr<TSettingsStore> m_settings;
    std::unique_ptr<TConstantsTable> m_constants;
    TRuleTables *m_ruleTables = nullptr;
    std::unique_ptr<TRuleTables> m_ownRuleTables;
    // ---- end of the settings store --------------------------------------
};

extern TMainDM *MainDM;

// The five subfolders of the import (flag 1) and export (flag 0) work areas.
void CreateImportFolderStructure();
void CreateExportFolderStructure();
