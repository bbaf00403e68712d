/*
 * Runs one ERP company connection from finding the library to closing it again. A connect loads
 * the library, reads the company settings, opens the company, asks for the edition and then checks
 * the required modules; a disconnect closes the registered datasets before the company and the
 * library go. The steps share m_adkErr, the record of the last library call, and m_opened, which
 * together with the loaded library decides Connected(). Error messages pass through the event
 * handlers, and a handler's DoRaise decides whether an exception follows. The look-ups for
 * decimals, prices and VAT work on the open company.
 */
#include "erp/adkdatabase.h"

#include "erp/adkdataset.h"
#include "erp/adktablecatalog.h"
#include "foundation/exceptiontext.h"
#include "foundation/fileutil.h"
#include "foundation/log4u.h"
#include "platform/ui/messagedlgsv.h"
#include "foundation/paramstr.h"
#include "foundation/winutil.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/exception.h"
#include "platform/win/inifile.h"
#include "platform/win/universalname.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

QString boolText(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// A switch of the program's command line, "-name" or "/name", ignoring case.
bool FindCmdLineSwitch(const QString &name)
{
    // Counting starts at 1 because parameter 0 is the program itself. The size test keeps a lone
    // "-" or "/" from being taken as a switch.
    for (int i = 1; i <= ParamCount(); ++i) {
        const QString p = ParamStr(i);
        if (p.size() > 1 && (p.at(0) == QLatin1Char('-') || p.at(0) == QLatin1Char('/'))
            && p.mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString withTrailingDelimiter(const QString &folder)
{
    // An empty folder stays empty; with a slash added it would turn into the root folder.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder;
    return folder + QLatin1Char('/');
}

// The ERP's administration program in a folder (its Windows name ends in
// ".exe"; file names there ignore case).
bool holdsAdminProgram(const QString &folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files);
    return std::any_of(names.begin(), names.end(), [](const QString &n) {
        return n.compare(QLatin1String("SPCSAdm.exe"), Qt::CaseInsensitive) == 0
            || n.compare(QLatin1String("SPCSAdm"), Qt::CaseInsensitive) == 0;
    });
}

} // namespace

TAdkDatabase::TAdkDatabase(QObject *owner) : QObject(owner), m_adkInfo(std::make_unique<TAdkInfo>())
{
    SetEnvironmentInfo(QStringLiteral("AdkVCL version"), Version());
}

TAdkDatabase::~TAdkDatabase()
{
    // The order matters: the company is closed while the datasets still point here, then their
    // back pointers are cleared so that a dataset outliving this object holds no dangling one.
    // UnloadAdk follows in its own try, so the library is released even when the disconnect threw
    // halfway.
    try {
        if (Connected())
            SetConnected(false);
    } catch (...) {
        // A destructor reports nothing; the datasets are released below.
    }
    for (TAdkDataSet *ds : m_dataSets)
        ds->m_database = nullptr;
    m_dataSets.clear();
    try {
        UnloadAdk();
    } catch (...) {
        // Only unmapping the library can fail here, and nothing of ours uses
        // it any more; a destructor may not throw, so the failure goes.
    }
}

void TAdkDatabase::Loaded()
{
    if (m_autoLoadAdk)
        LoadAdk();
}

void TAdkDatabase::SetCompanyPath(const QString &value)
{
    // The path is stored first because readCompanySettings takes it from the member. It also stays
    // set when the reading fails.
    m_companyPath = value;
    try {
        readCompanySettings();
    } catch (...) {
        // A company folder that cannot be read yet keeps the defaults; the
        // connection reads the settings again, and there the error ends it.
        AppLogger()->LogWarn(QStringLiteral("The company settings in %1 could not be read, the defaults stand: %2")
                                 .arg(value, messageOf(std::current_exception())));
    }
}

void TAdkDatabase::SetUseArtDecimalsCache(bool value)
{
    m_useArtDecimalsCache = value;
    if (!value)
        ClearArtDecimalsCache();
}

// Both conditions are needed: the library can be loaded without an open company, and m_opened
// alone would still be true if the process-wide library had been freed by other code.
bool TAdkDatabase::Connected() const { return m_opened && AdkLibraryLoaded(); }

void TAdkDatabase::SetConnected(bool value)
{
    if (value == Connected())
        return;
    if (value)
        connect();
    else
        disconnect();
}

void TAdkDatabase::disconnect()
{
    if (BeforeDisconnect)
        BeforeDisconnect(*this);
    // The loop walks a copy, so a dataset that registers or unregisters while it closes cannot
    // invalidate the iteration.
    const std::vector<TAdkDataSet *> datasets = m_dataSets;
    for (TAdkDataSet *ds : datasets) {
        try {
            ds->Close();
        } catch (const std::exception &e) {
            // The first dataset that fails to close ends the disconnect here: the company stays
            // open, the library stays loaded and AfterDisonnect does not run.
            throw Exception(
                QStringLiteral("Ett fel uppstod när AdkDatabase \"%1\" skulle stänga ner sina tabeller.\r\n\r\n%2")
                    .arg(Name(), messageOf(e)));
        }
    }
    // This has to come before m_opened is cleared, since UnloadAdk calls AdkClose only while
    // Connected() is true.
    UnloadAdk();
    m_opened = false;
    m_productVersion.clear();
    if (AfterDisonnect)
        AfterDisonnect(*this);
}

void TAdkDatabase::connect()
{
    m_productVersion.clear();
    const bool loaded = LoadAdk();
    if (loaded) {
        if (BeforeConnect)
            BeforeConnect(*this);
        SetEnvironmentInfo(QStringLiteral("Adk / Company Path"), m_companyPath);
        // The property or the command-line switch is enough to turn logging on. The result reaches
        // the library only through AdkOpenEx below; the other two open functions take no such
        // argument.
        m_lastLogging = m_adkLogging || FindCmdLineSwitch(QStringLiteral("adklog"));
        SetEnvironmentInfo(QStringLiteral("Adk / Logging"), boolText(m_lastLogging));
        readCompanySettings();

        const QByteArray system = win::toAnsi(m_systemPath);
        const QByteArray company = win::toAnsi(m_companyPath);
        const TAdkEntries &entries = AdkEntries();
        // AdkOpen2 is chosen only when the library has it and a user name is set. With an empty
        // name the choice falls to AdkOpenEx, and to plain AdkOpen when that entry is absent too.
        if (entries.AdkOpen2 && !m_username.isEmpty())
            m_adkErr = ::AdkOpen2(system, company, win::toAnsi(m_username), win::toAnsi(m_password));
        else if (entries.AdkOpenEx)
            m_adkErr = ::AdkOpenEx(system, company, m_lastLogging);
        else
            m_adkErr = ::AdkOpen(system, company);
        // m_opened must be set before ReadProgramInfo, which returns at once unless Connected().
        // After a failed open it therefore leaves the open's error in m_adkErr; after a good one
        // its own call overwrites the record, so the test below also catches an edition query that
        // failed.
        m_opened = m_adkErr.lRc == 0;
        ReadProgramInfo();

        // With an empty company path, errors other than 116 produce no message: the code falls
        // through to the else branch further down, which unloads the library and returns without
        // an exception.
        if (m_adkErr.lRc != 0 && (!m_companyPath.isEmpty() || m_adkErr.lRc == 116)) {
            QString message = FormatAdkError(m_adkErr, QString());
            if (m_adkErr.lRc == 76 || m_adkErr.lRc == 77)
                message = QStringLiteral("%1\r\n\r\nVisma Integration version: %2").arg(message, AdkVersion());
            else if (m_adkErr.lRc == 116)
                message = QStringLiteral("%1\r\n\r\nNuvarande sökväg till företag: %2").arg(message, m_companyPath);
            // The library is freed before the error leaves.
            UnloadAdk();
            reportConnectError(message);
        }
    }
    // An error reported above also arrives here when the handler left DoRaise false; the second
    // UnloadAdk then finds no open company and no loaded library. AfterConnect runs before the
    // module check, so its handler cannot yet rely on the required modules or on
    // ActivatedModules().
    if (loaded && m_adkErr.lRc == 0) {
        if (AfterConnect)
            AfterConnect(*this);
        checkModules();
    } else {
        UnloadAdk();
        // This covers a library that could not be loaded. When OnConnectError is set nothing is
        // raised here, and the caller learns the outcome from Connected().
        if (!loaded && !OnConnectError)
            throw Exception(QStringLiteral(
                "Det går inte att ansluta till Visma Integration. Kontrollera så att Visma Administration med Visma "
                "Integration är installerat på datorn eller att det finns åtkomligt i nätverket."));
    }
}

void TAdkDatabase::reportConnectError(const QString &message)
{
    // With a handler present DoRaise starts as false, so the handler has to set it to true to get
    // the exception. Without a handler the message is raised.
    bool doRaise = !OnConnectError;
    if (OnConnectError)
        OnConnectError(this, message, doRaise);
    if (doRaise)
        throw Exception(message);
}

QString TAdkDatabase::chosenAdkFolder() const
{
    // The user's own path wins, then the library folder known to AdkInfo, then the administration
    // folder. The result may be empty, which CheckIfAdkIsPresent answers with its own message.
    if (!m_adkPath.isEmpty())
        return m_adkPath;
    if (!m_adkInfo->AdkDll().isEmpty())
        return m_adkInfo->AdkDll();
    return m_adkInfo->AdminPath();
}

bool TAdkDatabase::CheckIfAdkIsPresent(const QString &aPath)
{
    if (!aPath.isEmpty() && QFileInfo(AdkLibraryFileName(aPath)).isFile())
        return true;
    QString message;
    // The cases narrow down step by step: no path at all, a path that is no folder, a folder with
    // the administration program but no library, and a folder with neither. The order counts,
    // because holdsAdminProgram finds nothing in a missing folder and would lead to the last,
    // misleading text.
    if (aPath.isEmpty()) {
        message = QStringLiteral(
            "Programmet kunde inte hitta någon sökväg till Visma Administration. Detta kan bero på att Visma "
            "Administration inte installerats på datorn och att man startar Visma Administration från en annan "
            "dator eller server. Detta åtgärdas genom att göra en klientinstallation eller manuellt uppdatera "
            "registret.");
    } else if (!QFileInfo(aPath).isDir()) {
        message = QStringLiteral(
                      "Sökvägen till Visma Administrations gemensamma filer \"%1\" finns inte. Det kan bero på att "
                      "datorn inte har kontakt med en server eller att mappen döpts om.\r\n\r\nKontrollera så du kan "
                      "komma åt mappen och starta sedan programmet på nytt.")
                      .arg(aPath);
    } else if (holdsAdminProgram(aPath)) {
        message = QStringLiteral(
                      "Visma Administration hittades i mappen \"%1\" men inte Visma Integration. Detta kan bero på att "
                      "Visma Integration (Visma Administration API) inte har installerats eller installerats i en "
                      "annan mapp, exempelvis lokalt. \r\n\r\nKontrollera installationen av Visma Integration och "
                      "starta programmet igen.")
                      .arg(aPath);
    } else {
        message = QStringLiteral(
                      "Sökvägen till Visma Administrations gemensamma filer \"%1\" innehåller varken Visma "
                      "Integration eller Visma Administration. Detta kan bero på att Visma Administration flyttats "
                      "till en annan dator eller server men sökvägen till de gemensamma filerna inte "
                      "ändrats.\r\nKontakta den som är ansvarig för era Visma program för mer information.\r\n\r\nObs! "
                      "Om man ändrar sökvägen till de gemensamma filerna så kommer andra rapportmallar och rapporter "
                      "att användas så kom ihåg att flytta med dessa om det är de rätta filerna som nu används. Om du "
                      "är osäker så kontakta den som är ansvarig för Visma-programmen.")
                      .arg(aPath);
    }
    MessageDlgSv(message, ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    return false;
}

bool TAdkDatabase::LoadAdk()
{
    const QString folder = chosenAdkFolder();
    if (!CheckIfAdkIsPresent(folder))
        return false;
    // The required version goes along with the folder, and a refusal is reported through the
    // connect-error event, which may raise. The missing-library case above has shown a dialog
    // instead and does not reach that event.
    const bool loaded = LoadAdkLibrary(folder, m_requiredAdkVersion);
    if (!loaded) {
        reportConnectError(QStringLiteral("Kunde inte ladda Adk.dll.\r\n\r\n") + AdkLoadErrorText());
        return false;
    }
    // The folder is noted before AdkVersion is asked, because libraryVersionParts uses the loaded
    // library's version only when the folder equals m_adkFolder.
    m_adkFolder = folder;
    const QString version = AdkVersion();
    QString system;
    // The system folder depends on the version. Without one it is AdminRoot, else AdminPath; below
    // 4.3 AdkPath is tried between those two; from 4.3 on it is the common files folder, and
    // AdminRoot has no effect.
    if (version.isEmpty()) {
        system = !m_adminRoot.isEmpty() ? m_adminRoot : m_adkInfo->AdminPath();
    } else if (CompareVersions(version, QStringLiteral("4.3")) < 0) {
        system = !m_adminRoot.isEmpty() ? m_adminRoot : (!m_adkPath.isEmpty() ? m_adkPath : m_adkInfo->AdminPath());
    } else {
        system = m_adkInfo->CommonFiles();
    }
    SetEnvironmentInfo(QStringLiteral("Adk / System Path"), system);
    m_systemPath = system;
    return loaded;
}

void TAdkDatabase::UnloadAdk()
{
    // Connected() has to be tested before m_opened is cleared, or the company would not be closed.
    // The method can be called repeatedly: with nothing open and nothing loaded it just resets the
    // two members.
    if (Connected()) {
        try {
            ::AdkClose();
        } catch (const std::exception &e) {
            // The library is released below all the same; the log keeps why
            // the company was not closed cleanly.
            AppLogger()->LogWarn(messageOf(e));
        }
    }
    m_opened = false;
    m_adkProgram = apUnknown;
    if (AdkLibraryLoaded())
        FreeAdkLibrary();
}

bool TAdkDatabase::libraryVersionParts(const QString &folder, int parts[4]) const
{
    // For the loaded library the version comes from the binding; for another folder it is read
    // from the file on disk. A text without exactly four parts counts as no version, and parts is
    // then left untouched.
    if (AdkLibraryLoaded() && folder == m_adkFolder) {
        const QStringList p = AdkVersionText().split(QLatin1Char('.'));
        if (p.size() != 4)
            return false;
        for (int i = 0; i < 4; ++i)
            parts[i] = p.at(i).toInt();
        return true;
    }
    std::uint16_t v[4] = {0, 0, 0, 0};
    if (folder.isEmpty() || !GetFileVersionNumbers(AdkLibraryFileName(folder), v[0], v[1], v[2], v[3]))
        return false;
    for (int i = 0; i < 4; ++i)
        parts[i] = v[i];
    return true;
}

QString TAdkDatabase::AdkVersion() const
{
    int parts[4] = {0, 0, 0, 0};
    // m_adkFolder keeps its value after an unload, so the version can still be read afterwards,
    // then from the file in that folder.
    const QString folder = !m_adkFolder.isEmpty() ? m_adkFolder : chosenAdkFolder();
    if (!libraryVersionParts(folder, parts))
        return {};
    return QStringLiteral("%1.%2%3.%4").arg(parts[0]).arg(parts[1]).arg(parts[2]).arg(parts[3]);
}

QString TAdkDatabase::AdkProductVersion()
{
    if (!m_productVersion.isEmpty())
        return m_productVersion;
    int parts[4] = {0, 0, 0, 0};
    // AdkInfo's library folder is not consulted here, so this folder can differ from the one the
    // library was loaded from; the parts are then read from the file on disk.
    const QString folder = !m_adkPath.isEmpty() ? m_adkPath : m_adkInfo->AdminPath();
    if (!libraryVersionParts(folder, parts))
        return {};
    m_productVersion = QStringLiteral("%1.%2%3").arg(parts[0]).arg(parts[1]).arg(parts[2]);
    // Major and minor are joined into one number: 5.1 gives 5.1 and passes the limit, 5.0 gives
    // 5.0 and does not. The file's version is stored beforehand, so it also stands when
    // AdkGetVersion returns an error code.
    if (parts[0] + parts[1] / 10.0 > 5.09 && Connected() && AdkEntries().AdkGetVersion) {
        std::int32_t major = 0;
        std::int32_t minor = 0;
        try {
            if (::AdkGetVersion(major, minor) == 0)
                m_productVersion = QStringLiteral("%1.%2").arg(major).arg(minor);
        } catch (const EAdkException &) {
            // The file's version stands.
        }
    }
    return m_productVersion;
}

void TAdkDatabase::readCompanySettings()
{
    // Everything is reset before the file is opened, so an empty path or a failed read does not
    // leave values of the previous company behind.
    m_companyExclusive = m_currencyClientActive = m_currencySupplierActive = m_buildServiceActive = false;
    m_sqlServerName.clear();
    m_sqlDbName.clear();
    m_sqlUserName.clear();
    m_sqlPassword.clear();
    m_companyDisplayName.clear();
    m_companyDisplayVersion.clear();
    m_companyDisplayVariant.clear();
    if (!m_companyPath.isEmpty()) {
        TIniFile ini(withTrailingDelimiter(m_companyPath) + QStringLiteral("Ftg.ini"));
        const QString company = QStringLiteral("Company");
        const QString source = QStringLiteral("DataSource");
        m_companyExclusive = ini.ReadBool(company, QStringLiteral("Exclusive"), false);
        m_currencyClientActive = ini.ReadBool(company, QStringLiteral("CurrencyClient"), false);
        m_currencySupplierActive = ini.ReadBool(company, QStringLiteral("CurrencySupplier"), false);
        m_buildServiceActive = ini.ReadBool(QStringLiteral("Byggtjanst"), QStringLiteral("Active"), false);

        QString server = ini.ReadString(source, QStringLiteral("DBInstance"), QString());
        // A leading colon is dropped first, otherwise the "(local)" test would miss it. With the
        // host "SRV", ":(local)\ADM" becomes "SRV\ADM"; a path that yields no host keeps
        // "(local)".
        if (server.startsWith(QLatin1Char(':')))
            server.remove(0, 1);
        if (server.startsWith(QLatin1String("(local)"), Qt::CaseInsensitive)) {
            // A company on a server names that server's local instance.
            const QString host = win::ServerOfUniversalName(win::UniversalName(m_companyPath));
            if (!host.isEmpty())
                server.replace(QLatin1String("(local)"), host, Qt::CaseInsensitive);
        }
        m_sqlServerName = server;
        m_sqlDbName = ini.ReadString(source, QStringLiteral("DBName"), QString());
        m_sqlUserName = ini.ReadString(source, QStringLiteral("ZUUser"), QString());
        m_sqlPassword = ini.ReadString(source, QStringLiteral("ZUPassword"), QString());
        m_companyDisplayName = ini.ReadString(source, QStringLiteral("DisplayName"), QString());
        m_companyDisplayVersion = ini.ReadString(source, QStringLiteral("DisplayVersion"), QString());
        m_companyDisplayVariant = ini.ReadString(source, QStringLiteral("DisplayVariant"), QString());
        if (m_companyExclusive) {
            SetEnvironmentInfo(QStringLiteral("Admin / Exdlusivt"), QStringLiteral("True"));
            ini.WriteBool(company, QStringLiteral("Exclusive"), false);
        }
    }
    // Both flags are derived: a server name means an SQL company, and an empty SQL user means
    // Windows authentication. A company without these entries thus ends as not SQL, with
    // m_sqlWinAuth true.
    m_isSqlDb = !m_sqlServerName.isEmpty();
    m_sqlWinAuth = m_sqlUserName.isEmpty();
    SetEnvironmentInfo(QStringLiteral("Admin / SQL"), boolText(m_isSqlDb));
    if (m_isSqlDb) {
        SetEnvironmentInfo(QStringLiteral("Admin / SQL Server"), m_sqlServerName);
        SetEnvironmentInfo(QStringLiteral("Admin / SQL Database"), m_sqlDbName);
    }
    SetEnvironmentInfo(QStringLiteral("Admin / Valuta/Språk aktivt"),
                       boolText(m_currencyClientActive && m_currencySupplierActive));
    SetEnvironmentInfo(QStringLiteral("Admin / Byggtjänst aktivt"), boolText(m_buildServiceActive));
}

bool TAdkDatabase::ReadProgramInfo()
{
    if (!Connected())
        return false;
    const TAdkEntries &entries = AdkEntries();
    std::int32_t code = 0;
    QByteArray name;
    // The first entry the library offers is used, and each branch fills the same code and name.
    // The second number from AdkGetVariant is not kept. A library with none of the three gives
    // false and leaves m_adkErr alone.
    if (entries.AdkGetVariant) {
        std::int32_t second = 0;
        m_adkErr = ::AdkGetVariant(code, second, name, win::toAnsi(m_adkInfo->CommonFiles()));
    } else if (entries.AdkGetAdmSizeEx) {
        m_adkErr = ::AdkGetAdmSizeEx(code, name);
    } else if (entries.AdkGetAdmSize) {
        m_adkErr = ::AdkGetAdmSize(code, name);
    } else {
        return false;
    }
    // The range test comes before the cast, so a code this enum does not know becomes apUnknown
    // instead of an invalid value. The true returned below means that a query was made; whether it
    // succeeded stands in m_adkErr.
    m_adkProgram = (code >= apUnknown && code <= apForening) ? static_cast<TAdkProgram>(code) : apUnknown;
    m_adkProgramName = name;
    SetEnvironmentInfo(QStringLiteral("Admin / Program"), win::fromAnsi(name));
    readCompanySettings();
    return true;
}

void TAdkDatabase::checkModules()
{
    // The set is emptied first, so modules of an earlier company do not carry over. Libraries
    // below 5.1 leave here with an empty set, and required modules are not enforced for them.
    m_activatedModules = {};
    if (CompareVersions(AdkVersion(), QStringLiteral("5.1")) < 0)
        return;
    TAdkDataSet settings;
    settings.SetName(QStringLiteral("AdkModuleCheck"));
    settings.SetDatabase(this);
    settings.SetAdkTable(atInstallningar);
    // If the settings table cannot be opened or holds no row, no module counts as active, and each
    // required one is then listed as missing.
    if (settings.MakeOpen() && !settings.IsEmpty()) {
        for (int m = 0; m < adkcat::kActiveModuleCount; ++m) {
            const auto module = static_cast<TAdminActiveModule>(m);
            if (settings.FieldByAdkIndex(adkcat::moduleSettingsField(module))->AsBoolean())
                m_activatedModules.include(module);
        }
    }
    settings.Close();
    QStringList missing;
    // The names are collected over the whole range before anything is raised, so one message lists
    // all missing modules.
    for (int m = 0; m < adkcat::kActiveModuleCount; ++m) {
        const auto module = static_cast<TAdminActiveModule>(m);
        if (m_requiredActiveModules.contains(module) && !m_activatedModules.contains(module))
            missing << AdkCatalog::AdminModuleName(module);
    }
    if (!missing.isEmpty()) {
        throw Exception(QStringLiteral("Följande moduler måste aktiveras i Visma Administration för att det här "
                                       "programmet skall fungera korrekt:\r\n\r\n%1")
                            .arg(missing.join(QStringLiteral(", "))));
    }
}

void TAdkDatabase::RegisterDataSet(TAdkDataSet *DataSet)
{
    // Null and repeated registrations are ignored; a duplicate would make disconnect close the
    // same dataset twice.
    if (DataSet && std::find(m_dataSets.begin(), m_dataSets.end(), DataSet) == m_dataSets.end())
        m_dataSets.push_back(DataSet);
}

void TAdkDatabase::UnregisterDataSet(TAdkDataSet *DataSet)
{
    // Removing a dataset that is not in the list changes nothing.
    m_dataSets.erase(std::remove(m_dataSets.begin(), m_dataSets.end(), DataSet), m_dataSets.end());
}

bool TAdkDatabase::GetArticleDecimals(const QString &aArtno, int &Decimals)
{
    // The folded key lets "ab1" and "AB1" share one entry. A hit needs no table access, and with
    // the cache switched off the map is empty, so the tables are read.
    const QString key = aArtno.toCaseFolded();
    if (const auto it = m_artDecimals.constFind(key); it != m_artDecimals.constEnd()) {
        Decimals = it.value();
        return true;
    }
    // Exact look-ups: a search lands on the first key at or after the text,
    // which may be another article or unit.
    TAdkDataSet articles;
    articles.SetName(QStringLiteral("AdkArticleDecimals"));
    articles.SetDatabase(this);
    articles.SetAdkTable(atArtiklar);
    if (!articles.MakeOpen() || !articles.AdkNavFind(aArtno, true, true))
        return false;
    // The look-up takes two steps: the article row gives the unit, and the unit row gives the
    // decimals. Decimals is assigned after both were found, and a failed look-up is not cached, so
    // the next call tries again.
    const QString unit = articles.FieldByAdkIndex(7)->AsString();
    TAdkDataSet units;
    units.SetName(QStringLiteral("AdkUnitDecimals"));
    units.SetDatabase(this);
    units.SetAdkTable(atEnheter);
    if (!units.MakeOpen() || !units.AdkNavFind(unit, true, true))
        return false;
    Decimals = units.FieldByAdkIndex(4)->AsInteger();
    if (m_useArtDecimalsCache)
        m_artDecimals.insert(key, Decimals);
    return true;
}

bool TAdkDatabase::HandleError()
{
    // Without an error the handler is not called. As in reportConnectError, DoRaise starts as
    // false when a handler exists, so OnError must set it to true to have the message raised.
    if (m_adkErr.lRc == 0)
        return false;
    const QString message = FormatAdkError(m_adkErr, QString());
    bool doRaise = !OnError;
    if (OnError)
        OnError(this, message, doRaise);
    if (doRaise)
        throw Exception(message);
    return false;
}

bool TAdkDatabase::DataSetError(TAdkDataSet *DataSet, const QString &Msg)
{
    // Here DoRaise starts as true even with a handler, so the handler must clear it to suppress
    // the exception. OnError is the fallback and is not called in addition to OnDataSetError.
    bool doRaise = true;
    if (OnDataSetError)
        OnDataSetError(this, DataSet, Msg, doRaise);
    else if (OnError)
        OnError(this, Msg, doRaise);
    if (doRaise)
        throw Exception(Msg);
    return false;
}

double TAdkDatabase::AdkCheckPrice(const QString &aCustomer, const QString &aArticle, double aQuantity,
                                   TAdkCurrency aCurrency, bool IncludingVAT, bool UseInvoiceDiscount,
                                   bool UseRowDiscount)
{
    double price = 0;
    // The customer's currency is the default and also covers acCustomer, which has no branch of
    // its own.
    std::int32_t currency = ADK_CURRENCY_CUSTOMER;
    if (aCurrency == acDomestic)
        currency = ADK_CURRENCY_DOMESTIC;
    else if (aCurrency == acResultingCurrency)
        currency = ADK_CURRENCY_RESULTING;
    m_adkErr = ::AdkGetCustomerPrice(win::toAnsi(aCustomer), win::toAnsi(aArticle), aQuantity, UseInvoiceDiscount,
                                     UseRowDiscount, IncludingVAT, currency, price);
    // An error raises here unless an OnError handler leaves DoRaise false; the method then returns
    // the price as the library call left it.
    HandleError();
    return price;
}

double TAdkDatabase::AdkVATOnArticle(const QString &aArtno)
{
    double percent = 0;
    // A returned 0 can be a real rate or the result of a failed call; the caller tells them apart
    // by AdkErr().lRc, before another call overwrites the record.
    m_adkErr = ::AdkGetVatpercentOnArticle(win::toAnsi(aArtno), percent);
    return percent;
}
