#include "plugins/common/ftpsettingsdm.h"

#include "foundation/secretstore.h"
#include "platform/win/exception.h"

const QString TFtpSettingsDM::FTP_SERVER_HOSTNAME = QStringLiteral("FTP_SERVER_HOSTNAME");
const QString TFtpSettingsDM::FTP_SERVER_USERNAME = QStringLiteral("FTP_SERVER_USERNAME");
const QString TFtpSettingsDM::FTP_SERVER_PASSWORD = QStringLiteral("FTP_SERVER_PASSWORD");
const QString TFtpSettingsDM::FTP_SERVER_USE_PASSIVE_MODE = QStringLiteral("FTP_SERVER_USE_PASSIVE_MODE");
const QString TFtpSettingsDM::FTP_SERVER_PORT = QStringLiteral("FTP_SERVER_PORT");

TFtpSettingsDM::TFtpSettingsDM(const QString &moduleTitle)
    : TPluginSettingsDM(moduleTitle)
{
}

TFtpSettingsDM::~TFtpSettingsDM() = default;

void TFtpSettingsDM::AddConnectionFields()
{
    CDSSettings.AddField(FTP_SERVER_HOSTNAME, ftString, 256);
    CDSSettings.AddField(FTP_SERVER_USERNAME, ftString, 255);
    // No width: a password is never cut (and its protected form is longer).
    CDSSettings.AddField(FTP_SERVER_PASSWORD, ftString, 0);
    CDSSettings.AddField(FTP_SERVER_USE_PASSIVE_MODE, ftBoolean);
    CDSSettings.AddField(FTP_SERVER_PORT, ftInteger);
}

TSecretStore &TFtpSettingsDM::secrets() const
{
    if (m_secrets)
        return *m_secrets;
    // Kvarnlink's own key: the module's copy of the foundation does not know
    // the program's folder names.
    if (!m_own)
        m_own = std::make_unique<TSecretStore>(TSecretStore::HostKeyFile());
    return *m_own;
}

void TFtpSettingsDM::LoadSettings()
{
    TPluginSettingsDM::LoadSettings();
    openPassword();
}

void TFtpSettingsDM::openPassword()
{
    m_stored.clear();
    m_plain.clear();
    m_opened = false;
    TField *field = CDSSettings.FieldByName(FTP_SERVER_PASSWORD);
    const QString stored = field->AsString();
    if (!TSecretStore::IsProtected(stored))
        return; // empty, or a plain password: taken as it stands
    m_stored = stored;
    QString plain;
    try {
        plain = secrets().Unprotect(stored);
        m_plain = plain;
        m_opened = true;
    } catch (const ESecretStoreError &) {
        // Kept as found (see SaveSettings); we never log in with it.
    }
    CDSSettings.Edit();
    field->SetAsString(plain);
    CDSSettings.Post();
}

void TFtpSettingsDM::SaveSettings()
{
    if (!CDSSettings.Active() || CDSSettings.IsEmpty()) {
        TPluginSettingsDM::SaveSettings();
        return;
    }
    TField *field = CDSSettings.FieldByName(FTP_SERVER_PASSWORD);
    const QString plain = field->AsString();
    QString stored;
    if (!m_stored.isEmpty() && (m_opened ? plain == m_plain : plain.isEmpty()))
        stored = m_stored; // unchanged, or one we could not open
    else if (!plain.isEmpty())
        stored = secrets().Protect(plain);

    // The protected form goes into the record only while it is written.
    const bool browsing = CDSSettings.State() == dsBrowse;
    if (browsing)
        CDSSettings.Edit();
    field->SetAsString(stored);
    try {
        TPluginSettingsDM::SaveSettings();
    } catch (...) {
        field->SetAsString(plain);
        if (browsing)
            CDSSettings.Post();
        throw;
    }
    field->SetAsString(plain);
    if (browsing)
        CDSSettings.Post();
    if (!stored.isEmpty() && stored != m_stored) {
        m_stored = stored;
        m_plain = plain;
        m_opened = true;
    } else if (stored.isEmpty()) {
        m_stored.clear();
        m_plain.clear();
        m_opened = false;
    }
}

QString TFtpSettingsDM::getWorkingDirectory() const
{
    if (workFolder.trimmed().isEmpty())
        throw Exception(QStringLiteral("Ingen arbetsmapp är angiven"));
    QString folder = workFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + ModuleTitle() + QLatin1Char('/');
}
