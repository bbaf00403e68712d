#pragma once
// The tables of the settings store and the bookkeeping of one load: every
// settings table built from the settings catalogue, which of them loaded
// completely (only those are ever written back), why others failed, and the
// stored forms of the passwords.
#include "app/settingscatalog.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class TClientDataSet;
class TIniFile;
class TSecretStore;

class TSettingsStore {
public:
    TSettingsStore();
    ~TSettingsStore();
    TSettingsStore(const TSettingsStore &) = delete;
    TSettingsStore &operator=(const TSettingsStore &) = delete;

    // A table of the catalogue that the store owns (one-record tables, named
    // SQL queries, customer price-list data), by name ignoring case; nullptr
    // for unknown names and for the rule tables (owned by the plug-in module).
    TClientDataSet *Table(const QString &name) const;
    // The one-record tables in catalogue order.
    const std::vector<TClientDataSet *> &SectionTables() const { return m_sectionTables; }

    // Passwords are protected with this store (default: the machine's).
    void SetSecretStore(TSecretStore *secrets) { m_secrets = secrets; }

    // Forgets what earlier loads recorded (a new load sequence begins).
    void BeginLoad();

    // One-record table: empties it, starts a record, assigns the catalogue's
    // defaults when asked, posts, then reads the section. Passwords found
    // protected are opened; plain ones are taken as they stand. A failure is
    // recorded (the table is then never written back) and not raised.
    void LoadSection(const TSettingsCatalog::Table &table, const QString &iniFile, bool withDefaults);
    // Writes the section (passwords protected) unless the table did not load
    // completely; false when it was left out. Write errors raise.
    bool SaveSection(const TSettingsCatalog::Table &table, const QString &iniFile);
    // The same into an open INI file (one write of the whole file inside a
    // TIniFile::Update).
    bool SaveSection(const TSettingsCatalog::Table &table, TIniFile &ini);
    // Loads a ';'-delimited table file into the emptied table (a missing file
    // leaves it empty). A failure is recorded, not raised.
    void LoadTableFile(TClientDataSet &dataSet, const TSettingsCatalog::Table &table, const QString &fileName);
    // Writes the table file unless its load failed; false when left out.
    // Write errors raise.
    bool SaveTableFile(TClientDataSet &dataSet, const TSettingsCatalog::Table &table, const QString &fileName);
    // What SaveTableFile writes into the file, byte for byte; nullopt when
    // it would leave the file out.
    std::optional<QByteArray> TableFileBytes(TClientDataSet &dataSet, const TSettingsCatalog::Table &table,
                                             const QString &fileName);
    // Writes those bytes (raises, naming the file once, when it cannot).
    static void WriteTableFile(const QString &fileName, const QByteArray &bytes);

    // Whether the table's last load completed (and so may be written back).
    bool Loaded(const QString &tableName) const;
    bool Failed(const QString &tableName) const;
    void RecordFailure(const QString &tableName, const QString &message);
    // One line per failed load, in the order they happened.
    const QStringList &Failures() const { return m_failureTexts; }

private:
    struct Secret {
        QString stored;     // the text in the file
        QString plain;      // the password it stands for
        bool opened = true; // false: could not be opened, kept as it was
    };

    TSecretStore &secrets() const;
    std::unique_ptr<TClientDataSet> staging(const TSettingsCatalog::Table &table, const TClientDataSet &live) const;
    void openSecrets(const TSettingsCatalog::Table &table, TClientDataSet &staged, TClientDataSet &live);
    void protectSecrets(const TSettingsCatalog::Table &table, TClientDataSet &staged);
    static QString secretKey(const TSettingsCatalog::Table &table, const TSettingsCatalog::Field &field);

    std::vector<std::unique_ptr<TClientDataSet>> m_owned;
    std::vector<TClientDataSet *> m_sectionTables;
    QHash<QString, TClientDataSet *> m_byName; // lower-case name
    QSet<QString> m_loaded;                    // lower-case names
    QHash<QString, QString> m_failed;          // lower-case name -> reason
    QStringList m_failureTexts;
    QHash<QString, Secret> m_secretForms; // "section/field", lower case
    TSecretStore *m_secrets = nullptr;
    bool m_newKeyReported = false;
};
