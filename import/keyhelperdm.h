#pragma once
// The known-key store of the import engine: one typed table of the file keys
// of the kinds that have no key table of their own in the import module
// (contacts, purchase orders, manual deliveries, projects, suppliers, price
// lists), and the document keys of supplier invoices and delivery notes that
// the checks hold to find a document named twice in one file. The checks register the keys of the loaded file; the
// imports store and read the ERP number of each key. Keys are kept lower-cased.
#include <QObject>
#include <QString>
#include <memory>

class TClientDataSet;

enum TKnownKeyType : int {
    TKnownKey_Contacts = 0,
    TKnownKey_Booking = 1, // purchase orders
    TKnownKey_ManualDeliveryIn = 2,
    TKnownKey_ManualDeliveryOut = 3,
    TKnownKey_Project = 4,
    TKnownKey_Supplier = 5,
    TKnownKey_Artnr = 6,
    TKnownKey_Pricelist = 7,
    TKnownKey_SupplierInvoice = 8, // supplier and the supplier's invoice number
    TKnownKey_DeliveryNote = 9,
};

class TKeyHelperDM : public QObject {
    Q_OBJECT
public:
    explicit TKeyHelperDM(QObject *owner = nullptr);
    ~TKeyHelperDM() override;

    // Registers the key under the type: a key already there only gets
    // KEY_IN_TREE true again (its first option stays); a new one is stored
    // lower-cased with the option as given.
    void AddKnownKey(TKnownKeyType key_type, const QString &str, const QString &optionStr);
    void Clear();
    // Positions ValidKeys on the key's row of that type; false when none.
    bool FindKnownKey(const QString &aKey, TKnownKeyType key_type);
    // These raise "Hittade inte nyckeln [key] när den skulle uppdateras med
    // vismanr" when the key has no row of that type.
    QString GetOptionFor(const QString &aKey, TKnownKeyType key_type);
    QString GetVismaValue(const QString &aKey, TKnownKeyType key_type);
    void SetKnowVismaKeyValue(const QString &aKey, const QString &aValue, TKnownKeyType key_type);

    TClientDataSet &ValidKeys() const { return *m_validKeys; }

private:
    void require(const QString &aKey, TKnownKeyType key_type);
    std::unique_ptr<TClientDataSet> m_validKeys;
};

extern TKeyHelperDM *KeyHelperDM;
