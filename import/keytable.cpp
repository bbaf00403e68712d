#include "import/keytable.h"

#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

namespace keytable {

QString notImplementedOption() { return QStringLiteral("Not implemented"); }

void CreateKeyTable(TClientDataSet &table, const QString &indexName, bool withType)
{
    table.AddField(QLatin1String(KEY_KEY_VALUE), ftString, kKeySize);
    table.AddField(QLatin1String(KEY_IN_TREE), ftBoolean);
    table.AddField(QLatin1String(KEY_IN_VISMA), ftBoolean);
    table.AddField(QLatin1String(KEY_VALUE_IN_VISMA), ftString, 256);
    table.AddField(QLatin1String(KEY_OPTION), ftString, 30);
    if (withType)
        table.AddField(QLatin1String(KEY_TYPE), ftString, 30);
    table.CreateDataSet();
    table.AddIndex(indexName, withType ? QStringLiteral("KEY_TYPE;KEY_KEY_VALUE") : QLatin1String(KEY_KEY_VALUE),
                   TIndexOptions(ixPrimary) | ixUnique | ixCaseInsensitive);
}

bool Locate(TClientDataSet &table, const QString &key)
{
    return table.Locate(QLatin1String(KEY_KEY_VALUE), key, loCaseInsensitive);
}

void RequireStorable(const QString &key)
{
    // A longer key would be cut by the field and then match no reference.
    if (key.size() > kKeySize)
        throw Exception(QStringLiteral("Nyckeln är längre än %1 tecken: ").arg(kKeySize) + key.left(40)
                        + QStringLiteral("..."));
}

void Register(TClientDataSet &table, const QString &key, const QString &option)
{
    if (key.isEmpty())
        return;
    RequireStorable(key);
    if (Locate(table, key)) {
        table.Edit();
        table.FieldByName(QLatin1String(KEY_IN_TREE))->SetAsBoolean(true);
        table.Post();
        return;
    }
    table.Append();
    try {
        table.FieldByName(QLatin1String(KEY_KEY_VALUE))->SetAsString(key.toLower());
        table.FieldByName(QLatin1String(KEY_IN_TREE))->SetAsBoolean(true);
        table.FieldByName(QLatin1String(KEY_IN_VISMA))->SetAsBoolean(false);
        table.FieldByName(QLatin1String(KEY_VALUE_IN_VISMA))->SetAsString(QString());
        table.FieldByName(QLatin1String(KEY_OPTION))->SetAsString(option);
        table.Post();
    } catch (...) {
        table.Cancel();
        throw;
    }
}

QString VismaValue(TClientDataSet &table, const QString &key, bool *found)
{
    const bool ok = Locate(table, key);
    if (found)
        *found = ok;
    return ok ? table.FieldByName(QLatin1String(KEY_VALUE_IN_VISMA))->AsString() : QString();
}

QString Option(TClientDataSet &table, const QString &key, bool *found)
{
    const bool ok = Locate(table, key);
    if (found)
        *found = ok;
    return ok ? table.FieldByName(QLatin1String(KEY_OPTION))->AsString() : QString();
}

QString notFoundText(const QString &key)
{
    return QStringLiteral("Hittade inte nyckeln [") + key + QStringLiteral("] när den skulle uppdateras med vismanr");
}

void StoreVismaKeyValue(TClientDataSet &table, const QString &key, const QString &value, const QString &keyType)
{
    if (!Locate(table, key))
        throw Exception(notFoundText(key));
    table.Edit();
    try {
        table.FieldByName(QLatin1String(KEY_VALUE_IN_VISMA))->SetAsString(value);
        if (TField *t = table.FindField(QLatin1String(KEY_TYPE)))
            t->SetAsString(keyType);
        table.Post();
    } catch (...) {
        table.Cancel();
        throw;
    }
}

} // namespace keytable
