/*
 * Keeps a table of typed, lower-cased keys and answers look-ups on it. The table's current row is
 * shared state: FindKnownKey moves it, and the methods that read or change a key's fields then
 * work on whatever row it left current. Code that walks ValidKeys() therefore loses its place when
 * it calls them. The newest instance is reachable through the global KeyHelperDM.
 */
#include "import/keyhelperdm.h"

#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

#include <QVariantList>

TKeyHelperDM *KeyHelperDM = nullptr;

TKeyHelperDM::TKeyHelperDM(QObject *owner)
    : QObject(owner),
      m_validKeys(std::make_unique<TClientDataSet>(QStringLiteral("ValidKeys")))
{
    keytable::CreateKeyTable(*m_validKeys, QStringLiteral("ValidCustomerKyesIndex1"), true);
    KeyHelperDM = this;
}

TKeyHelperDM::~TKeyHelperDM()
{
    // A later instance may have taken the global over; destroying an older one must not clear it.
    if (KeyHelperDM == this)
        KeyHelperDM = nullptr;
}

void TKeyHelperDM::AddKnownKey(TKnownKeyType key_type, const QString &str, const QString &optionStr)
{
    TClientDataSet &t = *m_validKeys;
    // A hit leaves its row current, so Edit changes that row; its ERP number is kept as well.
    if (FindKnownKey(str, key_type)) {
        t.Edit();
        t.FieldByName(QLatin1String(keytable::KEY_IN_TREE))->SetAsBoolean(true);
        t.Post();
        return;
    }
    // Comes before Append, so a key refused here leaves no row begun.
    keytable::RequireStorable(str);
    t.Append();
    try {
        // The type is stored as decimal text, the form FindKnownKey searches for: project key
        // "AB12" becomes "4" and "ab12".
        t.FieldByName(QLatin1String(keytable::KEY_TYPE))->SetAsString(QString::number(int(key_type)));
        t.FieldByName(QLatin1String(keytable::KEY_KEY_VALUE))->SetAsString(str.toLower());
        t.FieldByName(QLatin1String(keytable::KEY_IN_TREE))->SetAsBoolean(true);
        t.FieldByName(QLatin1String(keytable::KEY_IN_VISMA))->SetAsBoolean(false);
        t.FieldByName(QLatin1String(keytable::KEY_VALUE_IN_VISMA))->SetAsString(QString());
        t.FieldByName(QLatin1String(keytable::KEY_OPTION))->SetAsString(optionStr);
        t.Post();
    } catch (...) {
        // Abandons the half-filled row, so that the table is not left in insert mode for the next
        // caller.
        t.Cancel();
        throw;
    }
}

void TKeyHelperDM::Clear() { m_validKeys->EmptyDataSet(); }

bool TKeyHelperDM::FindKnownKey(const QString &aKey, TKnownKeyType key_type)
{
    // An exact comparison of the lower-cased texts.
    return m_validKeys->Locate(QStringLiteral("KEY_TYPE;KEY_KEY_VALUE"),
                               QVariantList{QString::number(int(key_type)), aKey.toLower()});
}

void TKeyHelperDM::require(const QString &aKey, TKnownKeyType key_type)
{
    // On success the key's row is current, which the callers rely on.
    if (!FindKnownKey(aKey, key_type))
        throw Exception(keytable::notFoundText(aKey));
}

QString TKeyHelperDM::GetOptionFor(const QString &aKey, TKnownKeyType key_type)
{
    require(aKey, key_type);
    return m_validKeys->FieldByName(QLatin1String(keytable::KEY_OPTION))->AsString();
}

QString TKeyHelperDM::GetVismaValue(const QString &aKey, TKnownKeyType key_type)
{
    // A key registered but not yet given a number yields an empty string, not an exception.
    require(aKey, key_type);
    return m_validKeys->FieldByName(QLatin1String(keytable::KEY_VALUE_IN_VISMA))->AsString();
}

void TKeyHelperDM::SetKnowVismaKeyValue(const QString &aKey, const QString &aValue, TKnownKeyType key_type)
{
    require(aKey, key_type);
    TClientDataSet &t = *m_validKeys;
    t.Edit();
    try {
        t.FieldByName(QLatin1String(keytable::KEY_VALUE_IN_VISMA))->SetAsString(aValue);
        t.Post();
    } catch (...) {
        t.Cancel();
        throw;
    }
}
