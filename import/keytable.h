#pragma once
// Key tables of the import: one row per key that the loaded file defines for
// one kind of record, with the ERP number the import finds or creates for it.
// Every lookup ignores letter case.
#include <QString>

class TClientDataSet;

namespace keytable {

// Field names, shared by the key tables and the known-key store.
inline constexpr const char *KEY_KEY_VALUE = "KEY_KEY_VALUE";
inline constexpr const char *KEY_IN_TREE = "KEY_IN_TREE";
inline constexpr const char *KEY_IN_VISMA = "KEY_IN_VISMA";
inline constexpr const char *KEY_VALUE_IN_VISMA = "KEY_VALUE_IN_VISMA";
inline constexpr const char *KEY_OPTION = "KEY_OPTION";
inline constexpr const char *KEY_TYPE = "KEY_TYPE";

// The length of a file key and of an ERP number in the key rows.
inline constexpr int kKeySize = 256;
// Raises when the key is longer than a key row holds.
void RequireStorable(const QString &key);

// The option of document keys.
QString notImplementedOption();

// Gives a closed table the five key fields (and KEY_TYPE with withType), the
// unique index (KEY_KEY_VALUE, or KEY_TYPE;KEY_KEY_VALUE) and opens it empty.
void CreateKeyTable(TClientDataSet &table, const QString &indexName, bool withType = false);

// Positions the table on the row of the key, ignoring letter case; false
// when there is none.
bool Locate(TClientDataSet &table, const QString &key);

// Registers a key: a new row gets the key lower-cased, KEY_IN_TREE true,
// KEY_IN_VISMA false, an empty ERP number and the option; a key already
// present only gets KEY_IN_TREE true again. An empty key registers nothing;
// a key longer than kKeySize raises.
void Register(TClientDataSet &table, const QString &key, const QString &option);

// The ERP number of the key's row; nullopt-like: found is false without a row.
QString VismaValue(TClientDataSet &table, const QString &key, bool *found = nullptr);
QString Option(TClientDataSet &table, const QString &key, bool *found = nullptr);

// The text raised when a key to be read or updated has no row.
QString notFoundText(const QString &key);

// Stores the ERP number of a key (and the key type, when the table has
// KEY_TYPE). Raises "Hittade inte nyckeln [key] när den skulle uppdateras med
// vismanr" when the key has no row.
void StoreVismaKeyValue(TClientDataSet &table, const QString &key, const QString &value, const QString &keyType);

} // namespace keytable
