/*
 * Keeps the settings tables in memory and moves them between data sets, INI sections and delimited
 * files, following the catalogue for fields, sizes and defaults. Each load records its table as
 * loaded or failed, and the save paths check that state first, so a table has to load completely
 * before it can be written. Passwords are in plain text in the live tables and protected in the
 * file. Between the two stands a staged copy of the record, and the protected text seen at load is
 * remembered so that an unchanged password is written back as it was.
 */
#include "app/settingsstore.h"

#include "foundation/datasetie.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "foundation/secretstore.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/einouterror.h"
#include "platform/win/exception.h"
#include "platform/win/inifile.h"
#include "platform/win/safefile.h"
#include "platform/win/textfile.h"

namespace {

QString lower(const char *name) { return QString::fromLatin1(name).toLower(); }

bool editing(const TClientDataSet &t) { return t.State() == dsEdit || t.State() == dsInsert; }

} // namespace

TSettingsStore::TSettingsStore()
{
    // The data set is owned by m_owned, while the name map and the section list hold plain
    // pointers into it. The pointer is taken before the move, because the unique_ptr is empty
    // afterwards.
    auto add = [this](const TSettingsCatalog::Table &table) {
        auto dataSet = std::make_unique<TClientDataSet>();
        TSettingsCatalog::CreateTable(*dataSet, table);
        m_byName.insert(lower(table.name), dataSet.get());
        TClientDataSet *raw = dataSet.get();
        m_owned.push_back(std::move(dataSet));
        return raw;
    };
    for (const auto &table : TSettingsCatalog::SectionTables())
        m_sectionTables.push_back(add(table));
    for (const auto &table : TSettingsCatalog::FileTables()) {
        // The rule tables belong to the plug-in module.
        if (qstrcmp(table.name, "Rules") != 0 && qstrcmp(table.name, "RuleItems") != 0)
            add(table);
    }
}

TSettingsStore::~TSettingsStore() = default;

// Ignores case and gives nullptr for a name that was not registered. That includes Rules and
// RuleItems, which the constructor skips, and the constants table, which it does not add.
TClientDataSet *TSettingsStore::Table(const QString &name) const { return m_byName.value(name.toLower(), nullptr); }

TSecretStore &TSettingsStore::secrets() const { return m_secrets ? *m_secrets : TSecretStore::Default(); }

// Forgets the results of an earlier load. Until a table is loaded again, it counts as neither
// loaded nor failed, and the save methods refuse it.
void TSettingsStore::BeginLoad()
{
    m_loaded.clear();
    m_failed.clear();
    m_failureTexts.clear();
}

bool TSettingsStore::Loaded(const QString &tableName) const { return m_loaded.contains(tableName.toLower()); }

bool TSettingsStore::Failed(const QString &tableName) const { return m_failed.contains(tableName.toLower()); }

// Moves the table from loaded to failed, so the two states exclude each other and a later save is
// refused.
void TSettingsStore::RecordFailure(const QString &tableName, const QString &message)
{
    m_loaded.remove(tableName.toLower());
    m_failed.insert(tableName.toLower(), message);
    m_failureTexts.append(message);
    AppLogger()->LogError(QStringLiteral("Failed to load settings: ") + message);
}

// Section and field together identify a password, so fields of the same name in two sections do
// not share a remembered form.
QString TSettingsStore::secretKey(const TSettingsCatalog::Table &table, const TSettingsCatalog::Field &field)
{
    return lower(table.section) + QLatin1Char('/') + lower(field.name);
}

// A copy of the table's current record in which the passwords have room for
// their protected form (the live fields keep the sizes of the catalogue).
std::unique_ptr<TClientDataSet> TSettingsStore::staging(const TSettingsCatalog::Table &table,
                                                        const TClientDataSet &live) const
{
    auto staged = std::make_unique<TClientDataSet>(QLatin1String(table.name));
    // Fields are added in catalogue order, so index i means the same field here and in
    // table.fields. A password gets size 0, since its protected form can be longer than the
    // catalogue size.
    for (const auto &f : table.fields)
        staged->AddField(QLatin1String(f.name), f.type, f.type == ftString && !f.secret ? f.size : 0);
    staged->CreateDataSet();
    staged->Append();
    for (int i = 0; i < int(table.fields.size()); ++i) {
        const TField *src = live.FieldByName(QLatin1String(table.fields[size_t(i)].name));
        // A null field is skipped and stays null in the copy, which keeps it distinct from an
        // empty or zero value.
        if (!src->IsNull())
            staged->Fields(i)->SetValue(src->Value());
    }
    staged->Post();
    return staged;
}

// Copies a staged record, already read from the file, into the live one and opens its passwords.
// An exception leaves the live record in edit state; LoadSection then cancels it, which drops the
// fields copied so far.
void TSettingsStore::openSecrets(const TSettingsCatalog::Table &table, TClientDataSet &staged, TClientDataSet &live)
{
    live.Edit();
    for (int i = 0; i < int(table.fields.size()); ++i) {
        const auto &f = table.fields[size_t(i)];
        const TField *src = staged.Fields(i);
        TField *dst = live.FieldByName(QLatin1String(f.name));
        if (!f.secret) {
            // The null state is compared as well as the value, so a change between null and an
            // empty or zero value is not missed.
            if (src->IsNull() != dst->IsNull() || src->Value() != dst->Value())
                dst->SetValue(src->Value());
            continue;
        }
        const QString key = secretKey(table, f);
        const QString stored = src->AsString();
        // The form remembered from an earlier load must go first, or a later save could write back
        // text that this file no longer holds.
        m_secretForms.remove(key);
        if (stored.isEmpty() || stored == dst->AsString())
            continue; // nothing in the file: the field stays as it was
        // A password longer than its field would be cut: the section is not taken.
        auto requireFits = [&](const QString &plain) {
            // With a field size of 20, a password of 25 characters throws and one of 20 passes;
            // size 0 means no limit. The exception is not an ESecretStoreError, so the handler
            // below does not take it and the whole section fails.
            if (dst->Size() > 0 && plain.size() > dst->Size())
                throw Exception(QStringLiteral("värdet av %1 är för långt: %2 tecken, högst %3")
                                    .arg(QLatin1String(f.name))
                                    .arg(plain.size())
                                    .arg(dst->Size()));
        };
        if (!TSecretStore::IsProtected(stored)) {
            // A plain password: taken as it is, protected by the next save.
            requireFits(stored);
            dst->SetAsString(stored);
            continue;
        }
        try {
            const QString plain = secrets().Unprotect(stored);
            requireFits(plain);
            dst->SetAsString(plain);
            m_secretForms.insert(key, Secret{stored, plain, true});
        } catch (const ESecretStoreError &e) {
            // Kept as found, so that saving never replaces it with nothing.
            m_secretForms.insert(key, Secret{stored, QString(), false});
            // The flag limits this message to once per store, however many passwords fail to open.
            if (secrets().KeyWasMade() && !m_newKeyReported) {
                m_newKeyReported = true;
                AppLogger()->LogError(TSecretStore::NewKeyText() + QStringLiteral(" (") + secrets().KeyFile()
                                      + QLatin1Char(')'));
            }
            AppLogger()->LogWarn(QStringLiteral("Stored password %1 of section [%2] could not be opened: %3")
                                     .arg(QLatin1String(f.name), QLatin1String(table.section), e.message()));
        }
    }
    live.Post();
}

// Replaces the plain passwords of the staged record with the text to be stored. The live table is
// not touched, so the program goes on working with plain values.
void TSettingsStore::protectSecrets(const TSettingsCatalog::Table &table, TClientDataSet &staged)
{
    staged.Edit();
    for (int i = 0; i < int(table.fields.size()); ++i) {
        const auto &f = table.fields[size_t(i)];
        if (!f.secret)
            continue;
        TField *field = staged.Fields(i);
        const QString plain = field->AsString();
        const QString key = secretKey(table, f);
        const auto known = m_secretForms.constFind(key);
        QString stored;
        // If "abc" was opened and the field still holds "abc", the old text is reused; if it now
        // holds "abd", it is protected anew. If it was cleared, the last branch forgets the form
        // and stores an empty value. A password that could not be opened keeps its old text as
        // long as the field is empty.
        if (known != m_secretForms.cend() && (known->opened ? known->plain == plain : plain.isEmpty())) {
            // Unchanged: the same text as before, so an unchanged file stays
            // byte for byte the same.
            stored = known->stored;
        } else if (!plain.isEmpty()) {
            stored = secrets().Protect(plain);
            m_secretForms.insert(key, Secret{stored, plain, true});
        } else {
            m_secretForms.remove(key);
        }
        field->SetAsString(stored);
    }
    staged.Post();
}

// Failures do not reach the caller: they are recorded and logged, and the data set is marked
// incomplete. Callers find out through Loaded or Failed.
void TSettingsStore::LoadSection(const TSettingsCatalog::Table &table, const QString &iniFile, bool withDefaults)
{
    TClientDataSet &dataSet = *Table(QLatin1String(table.name));
    const QString name = lower(table.name);
    m_loaded.remove(name);
    m_failed.remove(name);
    try {
        dataSet.EmptyDataSet();
        dataSet.Edit(); // an empty table inserts its one record
        if (withDefaults)
            TSettingsCatalog::AssignDefaults(dataSet, table);
        // The record must be posted before staging copies it, so the staged record starts with the
        // same defaults. That is how openSecrets can tell a password the file did not change.
        dataSet.Post();
        if (table.hasSecrets()) {
            auto staged = staging(table, dataSet);
            LoadDataSetFromIni(*staged, iniFile, QLatin1String(table.section));
            openSecrets(table, *staged, dataSet);
        } else {
            LoadDataSetFromIni(dataSet, iniFile, QLatin1String(table.section));
        }
        // Set only after every step has succeeded, since this mark is what allows saving.
        m_loaded.insert(name);
    } catch (const std::exception &e) {
        if (editing(dataSet))
            dataSet.Cancel();
        const QString message = QStringLiteral("%1 [%2]: %3").arg(iniFile, QLatin1String(table.section), messageOf(e));
        dataSet.MarkIncomplete(message);
        RecordFailure(QLatin1String(table.name), message);
    }
}

bool TSettingsStore::SaveSection(const TSettingsCatalog::Table &table, const QString &iniFile)
{
    TIniFile ini(iniFile);
    return SaveSection(table, ini);
}

bool TSettingsStore::SaveSection(const TSettingsCatalog::Table &table, TIniFile &ini)
{
    TClientDataSet &dataSet = *Table(QLatin1String(table.name));
    // A table that was not loaded at all is refused silently; the warning is for one whose load
    // failed. Writing either could replace good settings in the file with defaults or half a
    // record.
    if (!Loaded(QLatin1String(table.name)) || dataSet.Incomplete()) {
        if (Failed(QLatin1String(table.name)))
            AppLogger()->LogWarn(QStringLiteral("Settings section [%1] is not saved: it did not load completely")
                                     .arg(QLatin1String(table.section)));
        return false;
    }
    if (table.hasSecrets()) {
        auto staged = staging(table, dataSet);
        protectSecrets(table, *staged);
        SaveDataSetToIni(*staged, ini, QLatin1String(table.section));
    } else {
        SaveDataSetToIni(dataSet, ini, QLatin1String(table.section));
    }
    return true;
}

// The caller passes the data set, so tables this store does not own can be loaded too. The outcome
// is still recorded here, under the catalogue name.
void TSettingsStore::LoadTableFile(TClientDataSet &dataSet, const TSettingsCatalog::Table &table,
                                   const QString &fileName)
{
    const QString name = lower(table.name);
    m_loaded.remove(name);
    m_failed.remove(name);
    try {
        dataSet.EmptyDataSet();
        LoadDataSetFromFile(dataSet, fileName, QLatin1Char(';'), table.header);
        m_loaded.insert(name);
    } catch (const std::exception &e) {
        if (editing(dataSet))
            dataSet.Cancel();
        const QString message = fileName + QStringLiteral(": ") + messageOf(e);
        dataSet.MarkIncomplete(message);
        RecordFailure(QLatin1String(table.name), message);
    }
}

// Builds the file content without writing it, so a caller can write it later with WriteTableFile.
// No value means the table was refused, which differs from a table without rows.
std::optional<QByteArray> TSettingsStore::TableFileBytes(TClientDataSet &dataSet, const TSettingsCatalog::Table &table,
                                                         const QString &fileName)
{
    if (!Loaded(QLatin1String(table.name)) || dataSet.Incomplete()) {
        if (Failed(QLatin1String(table.name)) || dataSet.Incomplete())
            AppLogger()->LogWarn(
                QStringLiteral("Table file %1 is not saved: it did not load completely").arg(fileName));
        return std::nullopt;
    }
    QStringList lines;
    SaveDataSetToStrings(dataSet, lines, QLatin1Char(';'), table.header);
    return win::encodeSettingsText(win::joinLines(lines));
}

// False means the table was refused and the file left alone; a failed write is reported by an
// exception from WriteTableFile.
bool TSettingsStore::SaveTableFile(TClientDataSet &dataSet, const TSettingsCatalog::Table &table,
                                   const QString &fileName)
{
    const std::optional<QByteArray> bytes = TableFileBytes(dataSet, table, fileName);
    if (!bytes)
        return false;
    WriteTableFile(fileName, *bytes);
    return true;
}

void TSettingsStore::WriteTableFile(const QString &fileName, const QByteArray &bytes)
{
    QString error;
    // An error text that already contains the file name is thrown unchanged, so the name does not
    // appear twice; otherwise it is wrapped in a message that names the file.
    if (!win::saveFileSafely(fileName, bytes, &error))
        throw EInOutError(
            error.contains(fileName) ? error : QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, error));
}
