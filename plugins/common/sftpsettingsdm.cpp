#include "plugins/common/sftpsettingsdm.h"

#include "foundation/secretstore.h"
#include "foundation/winutil.h"

namespace {
const QString kPassword = QStringLiteral("PASSWORD");
}

TSftpSettingsDM::TSftpSettingsDM(const QString &moduleTitle)
    : TPluginSettingsDM(moduleTitle)
{
}

TSftpSettingsDM::~TSftpSettingsDM() = default;

void TSftpSettingsDM::AddCommonFields()
{
    CDSSettings.AddField(QStringLiteral("DESTINATION_FOLDER"), ftString, 1024);
    CDSSettings.AddField(QStringLiteral("ShellExecution"), ftString, 1024);
    CDSSettings.AddField(QStringLiteral("ShellParams"), ftString, 1024);
    CDSSettings.AddField(QStringLiteral("PROTOCOL"), ftInteger);
    CDSSettings.AddField(QStringLiteral("HOSTNAME"), ftString, 255);
    CDSSettings.AddField(QStringLiteral("USERNAME"), ftString, 255);
    // No width: the protected form is longer than the password.
    CDSSettings.AddField(kPassword, ftString, 0);
    CDSSettings.AddField(QStringLiteral("PORT"), ftInteger);
    CDSSettings.AddField(QStringLiteral("KEY_FILE"), ftString, 255);
    CDSSettings.AddField(QStringLiteral("FOLDER"), ftString, 255);
    CDSSettings.AddField(QStringLiteral("ISSENDCONFIG"), ftInteger);
}

QString TSftpSettingsDM::KeyFile()
{
    return TSecretStore::HostKeyFile();
}

TSecretStore &TSftpSettingsDM::secrets()
{
    if (m_secrets)
        return *m_secrets;
    if (!m_own)
        m_own = std::make_unique<TSecretStore>(KeyFile());
    return *m_own;
}

void TSftpSettingsDM::LoadSettings()
{
    TPluginSettingsDM::LoadSettings();
    m_stored.clear();
    m_plain.clear();
    m_opened = false;
    TField *field = CDSSettings.FieldByName(kPassword);
    const QString stored = field->AsString();
    if (!TSecretStore::IsProtected(stored))
        return;
    m_stored = stored;
    QString plain;
    try {
        plain = secrets().Unprotect(stored);
        m_plain = plain;
        m_opened = true;
    } catch (const std::exception &) {
        // Kept as found: SaveSettings writes it back unchanged.
    }
    CDSSettings.Edit();
    field->SetAsString(plain);
    CDSSettings.Post();
}

void TSftpSettingsDM::SaveSettings()
{
    if (!CDSSettings.Active() || CDSSettings.IsEmpty()) {
        TPluginSettingsDM::SaveSettings();
        return;
    }
    TField *field = CDSSettings.FieldByName(kPassword);
    const QString plain = field->AsString();
    QString stored;
    if (!m_stored.isEmpty() && (m_opened ? plain == m_plain : plain.isEmpty()))
        stored = m_stored;
    else if (!plain.isEmpty())
        stored = secrets().Protect(plain);

    const bool browsing = CDSSettings.State() == dsBrowse;
    if (browsing)
        CDSSettings.Edit();
    field->SetAsString(stored);
    struct Back {
        TClientDataSet &cds;
        TField *field;
        const QString &plain;
        bool browsing;
        ~Back()
        {
            field->SetAsString(plain);
            if (browsing)
                cds.Post();
        }
    };
    {
        Back back{CDSSettings, field, plain, browsing};
        TPluginSettingsDM::SaveSettings();
    }
    m_stored = stored;
    m_plain = stored.isEmpty() ? QString() : plain;
    m_opened = !stored.isEmpty();
}
