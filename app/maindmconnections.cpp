// The connections of the main data module.
#include "app/maindm.h"

#include "app/settingvalue.h"
#include "erp/adkdatabase.h"
#include "erp/adkdataset.h"
#include "erp/adoutils.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoconnection.h"
#include "platform/sql/connectionstring.h"
#include "platform/win/exception.h"

#include <QFileInfo>

namespace {

// An error line into progress, or into the log when progress does not
// reach it.
void reportLine(TProgressSink &progress, const QString &text)
{
    if (progress.logsReports())
        progress.reportError(text, level::Error);
    else
        AppLogger()->LogError(text);
}

// The design-time string of the time-reporting connection; every value in
// it is replaced from the settings before a connect.
const char *const kVismaTidTemplate =
    "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User ID=;Initial Catalog=;Data Source=";

} // namespace

QString TMainDM::settingText(TClientDataSet *table, const char *field)
{
    return ::settingText(table, field, Missing::Default{});
}

// Opens the entries in list order and lets onFailure decide what a failed open does: Raise passes
// the exception on unreported, ReportAndRaise reports the name and then passes it on,
// ReportAndGoOn reports and continues with the next entry. A passed-on exception ends the loop:
// later entries are not opened, and those opened before it are not closed here.
void OpenAdkDataSets(const std::vector<TAdkDataSetEntry> &entries, const std::function<bool(TAdkDataSet &)> &available,
                     const std::function<void(TAdkDataSet &)> &open, const std::function<void(const QString &)> &report)
{
    for (const TAdkDataSetEntry &e : entries) {
        // An unavailable table is no failure: it is skipped without a report, even for an entry
        // that would raise.
        if (!available(*e.dataSet))
            continue;
        try {
            open(*e.dataSet);
        } catch (...) {
            if (e.onFailure != TOpenFailure::Raise)
                report(e.reportName);
            if (e.onFailure != TOpenFailure::ReportAndGoOn)
                throw;
        }
    }
}

// Called by the constructor. The order matters: the database comes first because the datasets are
// attached to it, and head datasets come before their rows. m_connectionObjects owns the objects
// made here; the raw pointers only refer to them and must not be deleted.
void TMainDM::createConnections()
{
    auto database = std::make_unique<TAdkDatabase>(this);
    database->SetName(QStringLiteral("AdkDBSRC"));
    AdkDBSRC = database.get();
    m_connectionObjects.push_back(std::move(database));

    // slot is a reference to the member pointer, so the call fills the member itself. The dataset
    // is neither opened nor added to the open order.
    auto make = [this](TAdkDataSet *&slot, const char *name, TAdkTable table, TAdkSortOrder order) {
        auto ds = std::make_unique<TAdkDataSet>(this, QString::fromLatin1(name));
        ds->SetDatabase(AdkDBSRC);
        ds->SetAdkTable(table);
        ds->SetAdkSortOrder(order);
        slot = ds.get();
        m_connectionObjects.push_back(std::move(ds));
    };
    struct AdkTableDef {
        TAdkDataSet *&slot;
        const char *name;
        TAdkTable table;
        TAdkSortOrder order;
        const char *report;
        TOpenFailure failure;
    };
    // The row order is the order in which openADK opens the tables. Rows marked Raise have an
    // empty report name because it is not used for them. A failure of AdkOrder is reported as
    // "Order" and ends openADK; one of ADKBest is reported as "Beställningar" and the next table
    // follows; one of AdkInkPris ends it without a report.
    const AdkTableDef tables[] = {
        {AdkKunder, "AdkKunder", atKunder, asKundnr, "Kunder", TOpenFailure::ReportAndRaise},
        {ADKLeverantorer, "ADKLeverantorer", atLeverantorer, asLevNr, "Leverantörer", TOpenFailure::ReportAndRaise},
        {AdkOrder, "AdkOrder", atOrder, asOrderNr, "Order", TOpenFailure::ReportAndRaise},
        {AdkOffert, "AdkOffert", atOfferter, asOffertNr, "Offert", TOpenFailure::ReportAndRaise},
        {ADKLevFakturor, "ADKLevFakturor", atLevFakturor, asLevFakturaNr, "Leverantörsfakturor",
         TOpenFailure::ReportAndRaise},
        {ADKBest, "ADKBest", atBestallningar, asBestallningNr, "Beställningar", TOpenFailure::ReportAndGoOn},
        {ADKFakturor, "ADKFakturor", atFakturor, asFakturaNr, "Fakturor", TOpenFailure::ReportAndGoOn},
        {AdkPrm, "AdkPrm", atInstallningar, asIngen, "Inställningar", TOpenFailure::ReportAndGoOn},
        {AdkAvtal, "AdkAvtal", atAvtal, asAvtalnr, "Avtal", TOpenFailure::ReportAndGoOn},
        {AdkArtikelKontering, "AdkArtikelKontering", atArtikelkonto, asArtikelkontoKod, "Artikelkontering",
         TOpenFailure::ReportAndGoOn},
        {ADKKontakter, "ADKKontakter", atKontakter, asKontaktID, "ADKKontakter", TOpenFailure::ReportAndGoOn},
        {ADKArtiklar, "ADKArtiklar", atArtiklar, asArtikelnr, "Artiklar", TOpenFailure::ReportAndGoOn},
        {AdkInkPris, "AdkInkPris", atInkopspriser, asInkopspriserLevNrArtNr, "", TOpenFailure::Raise},
        {ADKKundinbetalningar, "ADKKundinbetalningar", atKundinbetalningar, asKundInbetFaktura, "",
         TOpenFailure::Raise},
        {AdkPrislistor, "AdkPrislistor", atPrislistor, asPrislista, "", TOpenFailure::Raise},
        {AdkForsaljningspriser, "AdkForsaljningspriser", atForsaljningspriser, asForsaljningspriserArtNr, "",
         TOpenFailure::Raise},
        {AdkPaketArtiklar, "AdkPaketArtiklar", atPaketartiklar, asPaketArtiklarRadNrPaket, "", TOpenFailure::Raise},
        {ADKKolli, "ADKKolli", atKolli, asKolliOrderNr, "", TOpenFailure::Raise},
        {ADKManuellIn, "ADKManuellIn", atManuellinleverans, asManuellInleverans, "", TOpenFailure::Raise},
        {AdkManuellUt, "AdkManuellUt", atManuellutleverans, asManuellUtleverans, "", TOpenFailure::Raise},
        {AdkInkFs, "AdkInkFs", atInkommandeFoljesedel, asInkommandefoljesedelNr, "", TOpenFailure::Raise},
        {ADKProjekt, "ADKProjekt", atProjekt, asProjektkod, "", TOpenFailure::Raise},
    };
    for (const AdkTableDef &s : tables) {
        make(s.slot, s.name, s.table, s.order);
        // Must follow make, which sets the pointer copied into the open order here. The report
        // names hold Swedish letters and so are read as UTF-8.
        m_adkOpenOrder.push_back({s.slot, QString::fromUtf8(s.report), s.failure});
    }
    // These two and ADKAux stay out of m_adkOpenOrder: openADK does not open them, and closeADK
    // has to close them by name.
    make(AdkArtikelSprak, "AdkArtikelSprak", atArtikelbenamningar, asArtikelbenamningNr);
    make(AdkInventering, "AdkInventering", atInventering, asInventeringArtikelnr);
    // Rows datasets follow their heads: opened, read and written with them.
    auto rows = [this](TAdkDataSet *&slot, const char *name, TAdkDataSet *head, TAdkTable table) {
        // Unlike make, this sets no sort order and links the dataset to its head. The head is
        // dereferenced, so it must already exist.
        auto ds = std::make_unique<TAdkDataSet>(this, QString::fromLatin1(name));
        ds->SetDatabase(AdkDBSRC);
        ds->SetAdkTable(table);
        head->SetChildTable(ds.get());
        slot = ds.get();
        m_connectionObjects.push_back(std::move(ds));
    };
    rows(AdkOrderRader, "AdkOrderRader", AdkOrder, atOrderrader);
    rows(AdkOffertRader, "AdkOffertRader", AdkOffert, atOffertrader);
    rows(AdkFakturaRader, "AdkFakturaRader", ADKFakturor, atFakturarader);
    rows(AdkAvtalRader, "AdkAvtalRader", AdkAvtal, atAvtalrader);
    rows(ADKBestRader, "ADKBestRader", ADKBest, atBestallningrader);
    rows(ADKInkFsRader, "ADKInkFsRader", AdkInkFs, atInkommandeFoljesedelrader);
    rows(ADKLevFakturaRader, "ADKLevFakturaRader", ADKLevFakturor, atLevFakturarader);
    rows(AdkKolliRader, "AdkKolliRader", ADKKolli, atKollirader);
    make(ADKAux, "ADKAux", atIngen, asIngen);

    auto odbc = std::make_unique<sql::TADOConnection>(this);
    odbc->setObjectName(QStringLiteral("adminODBC"));
    adminODBC = odbc.get();
    m_connectionObjects.push_back(std::move(odbc));
    auto tid = std::make_unique<sql::TADOConnection>(this);
    tid->setObjectName(QStringLiteral("VismaTidConnection"));
    tid->ConnectionString = QString::fromLatin1(kVismaTidTemplate);
    VismaTidConnection = tid.get();
    m_connectionObjects.push_back(std::move(tid));

    // Any change of the company folder ends the connection to the old company.
    connect(this, &TMainDM::companyFolderChanged, this, [this] { disconnectSPCSSRC(); });
}

void TMainDM::connectSPCS()
{
    try {
        const QString path = ::settingText(InstallningarCDS, "SPCSPathSRC", Missing::Default{});
        // An empty path gets the same message as a missing folder or a path to a file; the
        // brackets then hold nothing.
        if (path.isEmpty() || !QFileInfo(path).isDir())
            throw Exception(QStringLiteral("Sökvägen till SPCS är felaktig [%1]").arg(path));
        AdkDBSRC->SetCompanyPath(path);
        AdkDBSRC->SetUsername(::settingText(InstallningarCDS, "CompanyUsername", Missing::Default{}));
        AdkDBSRC->SetPassword(::settingText(InstallningarCDS, "CompanyPassword", Missing::Default{}));
        AdkDBSRC->SetConnected(true);
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("Kunde inte ansluta till SPCS: ") + messageOf(e));
    }
}

void TMainDM::disconnectSPCSSRC()
{
    // Also runs on the companyFolderChanged signal, when there may be no connection to end; then
    // it does nothing.
    if (AdkDBSRC && AdkDBSRC->Connected())
        AdkDBSRC->SetConnected(false);
}

void TMainDM::openADK()
{
    // Closing first means that a table opened earlier but no longer available ends up closed
    // instead of left open.
    closeADK();
    OpenAdkDataSets(
        m_adkOpenOrder, [](TAdkDataSet &ds) { return ds.AdkTableAvailible(); },
        [](TAdkDataSet &ds) {
            // MakeOpen can fail by returning false; turning that into an exception lets
            // OpenAdkDataSets apply the entry's failure class to it.
            if (!ds.MakeOpen())
                throw Exception(QStringLiteral("Kunde inte öppna ") + ds.Name());
        },
        [this](const QString &name) { reportLine(*Progress(), name); });
}

void TMainDM::closeADK()
{
    for (const TAdkDataSetEntry &e : m_adkOpenOrder)
        e.dataSet->Close();
    AdkArtikelSprak->Close();
    AdkInventering->Close();
    ADKAux->Close();
}

// For an SQL company the string is built from the server, the database and a login that starts as
// the ERP's own and is then adjusted by CompanySQLAuthMode; otherwise it is built from the company
// folder. Nothing is connected here. The text can hold a password, so mask it before logging.
QString TMainDM::companyConnectionString() const
{
    if (AdkDBSRC->IsSQLDb()) {
        QString user = AdkDBSRC->SQLUserName();
        QString password = AdkDBSRC->SQLPassword();
        const QString sqlUser = ::settingText(InstallningarCDS, "CompanySQLUsername", Missing::Default{});
        const QString sqlPassword = ::settingText(InstallningarCDS, "CompanySQLPassword", Missing::Default{});
        switch (settingInt(InstallningarCDS, "CompanySQLAuthMode", Missing::Default{})) {
        case 0:
            // Without a user name in the settings the ERP's own login stays, and a password set
            // alone is ignored.
            if (!sqlUser.isEmpty()) {
                user = sqlUser;
                password = sqlPassword;
            }
            break;
        case 1:
            // Replaces the ERP's login even when the settings are empty; an empty user then leads
            // to a trusted connection, as in the default case.
            user = sqlUser;
            password = sqlPassword;
            break;
        case 2:
            // The database name goes in front of the user: database "Firma1" and user "anna" give
            // "Firma1_anna".
            user = AdkDBSRC->SQLDbName() + QLatin1Char('_') + sqlUser;
            password = sqlPassword;
            break;
        default:
            // Windows login: passed on as a trusted connection.
            user.clear();
            password.clear();
            break;
        }
        // Trimmed first because an empty user is what asks for the trusted connection: a name of
        // blanks only counts as empty.
        user = user.trimmed();
        return BuildSqlServerConnectionString(QString(), AdkDBSRC->SQLServerName(), AdkDBSRC->SQLDbName(),
                                              user.isEmpty(), password, user);
    }
    return BuildCompanyConnectionString(QString(), ::settingText(InstallningarCDS, "SPCSPathSRC", Missing::Default{}),
                                        0);
}

void TMainDM::connectODBC()
{
    // The connection is closed before its string is replaced, and the string is built anew, so
    // changed settings take effect at this call.
    adminODBC->Close();
    adminODBC->ConnectionString = companyConnectionString();
    AppLogger()->LogDebug(sql::maskConnectionString(adminODBC->ConnectionString));
    adminODBC->Open();
}

void TMainDM::disconnectODBC() { adminODBC->Close(); }

QString TMainDM::TransformConnectionString(const QString &aConStr, bool ignoreTable) const
{
    QString s = aConStr;
    s = SetConnectionStringValue(s, QStringLiteral("Source"),
                                 ::settingText(CDSTidPrefs, "TIDDBServer", Missing::Default{}));
    // The value is written even when empty, because connectVismaTid passes in the string of the
    // previous connect: with ignoreTable, a database name left from that connect has to be
    // cleared.
    s = SetConnectionStringValue(s, QStringLiteral("Initial Catalog"),
                                 ignoreTable ? QString() : ::settingText(CDSTidPrefs, "TIDDBName", Missing::Default{}));
    s = SetConnectionStringValue(s, QStringLiteral("User ID"),
                                 ::settingText(CDSTidPrefs, "TIDDBUser", Missing::Default{}));
    s = SetConnectionStringValue(s, QStringLiteral("Password"),
                                 ::settingText(CDSTidPrefs, "TIDDBPassword", Missing::Default{}));
    return s;
}

void TMainDM::connectVismaTid(bool ignoreTable)
{
    // An open connection is kept even if ignoreTable or the settings differ from those it was
    // opened with; call disconnectVismaTid first to switch.
    if (VismaTidConnection->Connected())
        return;
    try {
        VismaTidConnection->ConnectionString =
            TransformConnectionString(VismaTidConnection->ConnectionString, ignoreTable);
        VismaTidConnection->Open();
    } catch (const std::exception &e) {
        throw Exception(QStringLiteral("Kunde inte ansluta till Visma Tid databas: %1").arg(messageOf(e)));
    }
}

void TMainDM::disconnectVismaTid() { VismaTidConnection->Close(); }
