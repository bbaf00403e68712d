/*
 * Keeps one field plain in the in-memory record and protected in the settings file. LoadSettings
 * replaces the protected text with what it opens to and remembers both; SaveSettings compares the
 * field with that pair to choose the text to write, puts it in the record around the base class's
 * write and then puts the plain text back.
 */
#include "plugins/common/passwordsettingsdm.h"

#include "foundation/secretstore.h"

#include <exception>

TPasswordSettingsDM::TPasswordSettingsDM(const QString &moduleTitle, const QString &passwordField)
    : TPluginSettingsDM(moduleTitle),
      m_passwordField(passwordField)
{}

TPasswordSettingsDM::~TPasswordSettingsDM() = default;

TSecretStore &TPasswordSettingsDM::secrets()
{
    // A store that was set wins. The own one is made at the first need to open or protect
    // something, so an empty password makes none.
    if (m_secrets)
        return *m_secrets;
    if (!m_own)
        m_own = std::make_unique<TSecretStore>(TSecretStore::HostKeyFile());
    return *m_own;
}

void TPasswordSettingsDM::LoadSettings()
{
    TPluginSettingsDM::LoadSettings();
    // Forgotten before the new value is judged, or a save could write back text that came from an
    // earlier load.
    m_stored.clear();
    m_plain.clear();
    m_opened = false;
    TField *field = CDSSettings.FieldByName(m_passwordField);
    const QString stored = field->AsString();
    if (!TSecretStore::IsProtected(stored))
        return; // empty, or a plain password: taken as it stands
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

void TPasswordSettingsDM::SaveSettings()
{
    if (!CDSSettings.Active() || CDSSettings.IsEmpty()) {
        TPluginSettingsDM::SaveSettings();
        return;
    }
    TField *field = CDSSettings.FieldByName(m_passwordField);
    const QString plain = field->AsString();
    QString stored;
    // With a stored text that opened to "abc": "abc" writes the same stored text, "abd" is
    // protected anew, and an emptied field writes nothing. If it did not open, an empty field
    // keeps it and typed text replaces it.
    if (!m_stored.isEmpty() && (m_opened ? plain == m_plain : plain.isEmpty()))
        stored = m_stored; // unchanged, or one we could not open
    else if (!plain.isEmpty())
        stored = secrets().Protect(plain);

    // The protected form goes into the record only while it is written.
    const bool browsing = CDSSettings.State() == dsBrowse;
    if (browsing)
        CDSSettings.Edit();
    field->SetAsString(stored);
    const auto putBack = [&] {
        field->SetAsString(plain);
        if (browsing)
            CDSSettings.Post();
    };
    try {
        TPluginSettingsDM::SaveSettings();
    } catch (...) {
        // The panel and the login read this field, so the plain text must return after a failed
        // write too.
        putBack();
        throw;
    }
    putBack();
    if (stored.isEmpty()) {
        m_stored.clear();
        m_plain.clear();
        m_opened = false;
    } else if (stored != m_stored) {
        // Reached only when the write did not throw; after a failed one the next save still
        // compares with the old pair.
        m_stored = stored;
        m_plain = plain;
        m_opened = true;
    }
}
