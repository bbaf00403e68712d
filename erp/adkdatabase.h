#pragma once
// The ERP database component: one open company of the ERP.
//
// It chooses the folder of the ERP library and loads it (erp/adklib.h),
// opens the company with the best open function the installed library offers,
// reads the company's own settings file "Ftg.ini", asks which ERP edition is
// connected, checks that the ERP modules the program needs are switched on,
// keeps the list of its table datasets (erp/adkdataset.h) so that it can close
// them on disconnect, and turns the library's error records into Swedish
// messages that go to its events or are raised. It also offers two price
// look-ups and a per-article decimals look-up with a cache.
//
// Messages that the connect shows (no library in the chosen folder) go
// through the Swedish message dialog and so through the dialog service: a run
// without a window logs them and never blocks.
//
// Main thread only; the library binding is process-wide, so one component is
// connected at a time.
#include "erp/adkinfo.h"
#include "erp/adklib.h"
#include "erp/adktypes.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TAdkDataSet;

// Error events of the ERP access layer. A handler that leaves DoRaise true
// makes the component raise the message.
using TErrorEvent = std::function<void(QObject *Sender, const QString &Msg, bool &DoRaise)>;
using TDataSetErrorEvent =
    std::function<void(QObject *Sender, TAdkDataSet *DataSet, const QString &Msg, bool &DoRaise)>;

// Read errors a database may be told to ignore (the datasets' error rules).
enum TAdkBehaviourSetting : std::uint8_t { bsBarCode, bsTaxReduction, bsCurrencyAndLanguage, bsBuildService };
using TAdkBehaviourSettings = TAdkSet<TAdkBehaviourSetting>;

// The currency a customer price is given in.
enum TAdkCurrency : std::uint8_t { acCustomer, acDomestic, acResultingCurrency };

class TAdkDatabase : public QObject {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TAdkDatabase &Sender)>;

    explicit TAdkDatabase(QObject *owner = nullptr);
    ~TAdkDatabase() override;

    QString Name() const { return objectName(); }
    void SetName(const QString &name) { setObjectName(name); }

    // --- Properties ---
    // Folder of the ERP library chosen by the user; empty = from AdkInfo.
    const QString &AdkPath() const { return m_adkPath; }
    void SetAdkPath(const QString &value) { m_adkPath = value; }
    // System folder for library versions below 4.3.
    const QString &AdminRoot() const { return m_adminRoot; }
    void SetAdminRoot(const QString &value) { m_adminRoot = value; }
    // Ask the library to log (AdkOpenEx); the command-line switch "adklog"
    // turns it on as well.
    bool AdkLogging() const { return m_adkLogging; }
    void SetAdkLogging(bool value) { m_adkLogging = value; }
    // The connected ERP edition; apUnknown when closed.
    TAdkProgram AdkProgram() const { return m_adkProgram; }
    // The edition's name as the library gives it (8-bit text).
    const QByteArray &AdkProgramName() const { return m_adkProgramName; }
    // File version of the library as "major.minor<release>.build" (5.1.0.17
    // gives "5.10.17"); empty when the file carries no version.
    QString AdkVersion() const;
    // "major.minor<release>" of the library file in AdkPath (else
    // AdkInfo.AdminPath); from 5.10 on, while connected, the library's own
    // "major.minor". Kept until the next connect or disconnect.
    QString AdkProductVersion();
    // Load the library when the component has been loaded (Loaded()).
    bool AutoLoadAdk() const { return m_autoLoadAdk; }
    void SetAutoLoadAdk(bool value) { m_autoLoadAdk = value; }
    // The company folder. Setting it rereads the company settings (errors
    // swallowed); it does not reconnect.
    const QString &CompanyPath() const { return m_companyPath; }
    void SetCompanyPath(const QString &value);
    // ERP user for AdkOpen2.
    const QString &Username() const { return m_username; }
    void SetUsername(const QString &value) { m_username = value; }
    const QString &Password() const { return m_password; }
    void SetPassword(const QString &value) { m_password = value; }
    // True when the library is loaded and the company is open.
    bool Connected() const;
    void SetConnected(bool value);
    // Read errors the datasets ignore.
    TAdkBehaviourSettings IgnoredErrorsOnRead() const { return m_ignoredErrorsOnRead; }
    void SetIgnoredErrorsOnRead(TAdkBehaviourSettings value) { m_ignoredErrorsOnRead = value; }
    static QString MadeForAdkVer() { return QStringLiteral("16.2"); }
    // Modules that must be switched on (checked after each connect).
    TAdminActivatedModules RequiredActiveModules() const { return m_requiredActiveModules; }
    void SetRequiredActiveModules(TAdminActivatedModules value) { m_requiredActiveModules = value; }
    // Field rules of the catalogue (default: piArtikelStreckkod).
    TAdkProgramSettings ProgramSettings() const { return m_programSettings; }
    void SetProgramSettings(TAdkProgramSettings value) { m_programSettings = value; }
    // Lowest library version text accepted.
    const QString &RequiredAdkVersion() const { return m_requiredAdkVersion; }
    void SetRequiredAdkVersion(const QString &value) { m_requiredAdkVersion = value; }
    // Cache article decimals; switching it off empties the cache.
    bool UseArtDecimalsCache() const { return m_useArtDecimalsCache; }
    void SetUseArtDecimalsCache(bool value);
    static QString Version() { return QStringLiteral("16.2.24"); }

    // --- Events ---
    TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisonnect;
    TErrorEvent OnConnectError;
    TErrorEvent OnError;
    ::TDataSetErrorEvent OnDataSetError;

    // --- Public state ---
    // The error record of the last call made through the component.
    AdkErrorRec &AdkErr() { return m_adkErr; }
    const AdkErrorRec &AdkErr() const { return m_adkErr; }
    const TAdkInfo &AdkInfo() const { return *m_adkInfo; }
    TAdminActivatedModules ActivatedModules() const { return m_activatedModules; }
    bool CompanyExclusive() const { return m_companyExclusive; }
    bool CurrencyClientActive() const { return m_currencyClientActive; }
    bool CurrencySupplierActive() const { return m_currencySupplierActive; }
    bool BuildServiceActive() const { return m_buildServiceActive; }
    bool IsSQLDb() const { return m_isSqlDb; }
    const QString &SQLServerName() const { return m_sqlServerName; }
    const QString &SQLDbName() const { return m_sqlDbName; }
    const QString &SQLUserName() const { return m_sqlUserName; }
    const QString &SQLPassword() const { return m_sqlPassword; }
    bool SQLWinAuth() const { return m_sqlWinAuth; }
    const QString &CompanyDisplayName() const { return m_companyDisplayName; }
    const QString &CompanyDisplayVersion() const { return m_companyDisplayVersion; }
    const QString &CompanyDisplayVariant() const { return m_companyDisplayVariant; }
    // The ERP's system folder that we pass to the open functions (after LoadAdk).
    const QString &SystemPath() const { return m_systemPath; }

    // --- Operations ---
    // After the component's properties are set: loads the library when
    // AutoLoadAdk is set.
    virtual void Loaded();
    // Chooses the folder, checks it and loads the library; false (after a
    // dialog or the connect-error event) when that is not possible.
    bool LoadAdk();
    // Closes the company (errors swallowed) and frees the library.
    void UnloadAdk();
    // True when the folder holds the ERP library; otherwise shows why not.
    bool CheckIfAdkIsPresent(const QString &aPath);

    virtual void RegisterDataSet(TAdkDataSet *DataSet);
    virtual void UnregisterDataSet(TAdkDataSet *DataSet);
    const std::vector<TAdkDataSet *> &DataSets() const { return m_dataSets; }
    // The unit decimals of an article (exact article number); false when the
    // article or its unit is not found (Decimals unchanged).
    virtual bool GetArticleDecimals(const QString &aArtno, int &Decimals);
    // Edition and its name (only while connected).
    virtual bool ReadProgramInfo();
    // Reports AdkErr when it holds an error: OnError, else raised. Always false.
    virtual bool HandleError();
    // Reports a dataset's message: OnDataSetError, else OnError, else raised.
    // Always false.
    bool DataSetError(TAdkDataSet *DataSet, const QString &Msg);

    double AdkCheckPrice(const QString &aCustomer, const QString &aArticle, double aQuantity, TAdkCurrency aCurrency,
                         bool IncludingVAT, bool UseInvoiceDiscount, bool UseRowDiscount);
    // VAT percent of an article; errors are not reported (AdkErr holds them).
    double AdkVATOnArticle(const QString &aArtno);
    void ClearArtDecimalsCache() { m_artDecimals.clear(); }

private:
    void connect();
    void disconnect();
    void readCompanySettings();
    void checkModules();
    // Raises the message unless the connect-error handler clears DoRaise.
    void reportConnectError(const QString &message);
    // The folder LoadAdk takes the library from.
    QString chosenAdkFolder() const;
    // Version parts of the library file in a folder (the loaded library's
    // when it came from there).
    bool libraryVersionParts(const QString &folder, int parts[4]) const;

    QString m_adkPath;
    QString m_adminRoot;
    bool m_adkLogging = false;
    TAdkProgram m_adkProgram = apUnknown;
    QByteArray m_adkProgramName;
    bool m_autoLoadAdk = false;
    QString m_companyPath;
    QString m_username;
    QString m_password;
    TAdkBehaviourSettings m_ignoredErrorsOnRead;
    TAdminActivatedModules m_requiredActiveModules;
    TAdkProgramSettings m_programSettings{piArtikelStreckkod};
    QString m_requiredAdkVersion;
    bool m_useArtDecimalsCache = true;

    AdkErrorRec m_adkErr{};
    std::unique_ptr<TAdkInfo> m_adkInfo;
    TAdminActivatedModules m_activatedModules;
    bool m_companyExclusive = false;
    bool m_currencyClientActive = false;
    bool m_currencySupplierActive = false;
    bool m_buildServiceActive = false;
    bool m_isSqlDb = false;
    QString m_sqlServerName;
    QString m_sqlDbName;
    QString m_sqlUserName;
    QString m_sqlPassword;
    bool m_sqlWinAuth = true;
    QString m_companyDisplayName;
    QString m_companyDisplayVersion;
    QString m_companyDisplayVariant;

    QString m_adkFolder; // the folder the library was loaded from
    QString m_systemPath;
    bool m_opened = false;
    QString m_productVersion;              // cached; empty = not read
    std::vector<TAdkDataSet *> m_dataSets; // not owned
    QMap<QString, int> m_artDecimals;      // case-folded article number -> decimals
    bool m_lastLogging = false;
};
