/*
 * Builds and tears down the state the export module shares between its operations. The constructor
 * publishes the module in the global DMExport and creates the in-memory selection tables at once,
 * while the ERP datasets wait until their accessor is first called. m_tables and the unique_ptr
 * slots own these objects; the CDS pointers only refer to them and must not be deleted.
 */
#include "export/dmexport.h"
#include "export/incrementalexports.h"

#include "app/maindm.h"
#include "erp/adkdataset.h"
#include "erp/adktypes.h"
#include "platform/win/exception.h"
#include "platform/dataset/clientdataset.h"

TDMExport *DMExport = nullptr;

TDMExport::TDMExport(TMainDM *main, QObject *owner) : QObject(owner), m_main(main)
{
    // The module constructed last takes over the global pointer.
    DMExport = this;
    m_incremental = std::make_unique<TIncrementalExports>();
    createSelectionTables();
}

TDMExport::~TDMExport()
{
    // Uses mainOrNull because Main() raises when there is no main module, and an exception leaving
    // a destructor ends the process.
    TMainDM *main = mainOrNull();
    if (main && main->OrderSelectionCount)
        main->OrderSelectionCount = nullptr;
    // Another module may have taken the pointer since, and then it stays.
    if (DMExport == this)
        DMExport = nullptr;
}

// The global is looked up at each call, so a module made without a main may be constructed before
// MainDM is set.
TMainDM *TDMExport::mainOrNull() const { return m_main ? m_main : ::MainDM; }

TMainDM *TDMExport::Main() const
{
    TMainDM *main = mainOrNull();
    if (!main)
        throw Exception(QStringLiteral("Huvudmodulen saknas"));
    return main;
}

void TDMExport::createSelectionTables()
{
    struct Def {
        // A reference to the member pointer itself, so that the loop can fill the member and
        // recognise a table by its address.
        TClientDataSet *&slot;
        const char *name;
        const char *field;
        TFieldType type;
        int size;
    };
    const Def defs[] = {
        {CDSOrderUrval, "CDSOrderUrval", "doknr", ftFloat, 0},
        {CDSOffertUrval, "CDSOffertUrval", "doknr", ftFloat, 0},
        {CDSFakturaUrval, "CDSFakturaUrval", "doknr", ftFloat, 0},
        {CDSLevFakturaUrval, "CDSLevFakturaUrval", "doknr", ftFloat, 0},
        {CDSBestUrval, "CDSBestUrval", "doknr", ftFloat, 0},
        {CDSKundUrval, "CDSKundUrval", "kundnr", ftString, 30},
        {CDSLeverantorUrval, "CDSLeverantorUrval", "levnr", ftString, 30},
        {CDSKontaktUrval, "CDSKontaktUrval", "key", ftString, 60},
        {CDSArtikelUrval, "CDSArtikelUrval", "artnr", ftString, 60},
        {CDSPrislistUrval, "CDSPrislistUrval", "prisl", ftString, 30},
        {CDSTimeStampUrval, "CDSTimeStampUrval", "key", ftString, 60},
    };
    for (const Def &d : defs) {
        auto t = std::make_unique<TClientDataSet>(QString::fromLatin1(d.name));
        t->AddField(QString::fromLatin1(d.field), d.type, d.size);
        if (&d.slot == &CDSTimeStampUrval)
            t->AddField(QStringLiteral("timestamp"), ftDateTime);
        t->CreateDataSet();
        // Taken before the move below; moving the unique_ptr does not move the table, so the
        // pointer stays valid while m_tables holds it.
        d.slot = t.get();
        m_tables.push_back(std::move(t));
    }
    // The customers collected by the document exports are kept once each.
    CDSKundUrval->AddIndex(QStringLiteral("CDSKundUrvalIndex1"), QStringLiteral("kundnr"),
                           TIndexOptions(ixPrimary) | ixUnique);
    CDSKundUrval->SetIndexName(QStringLiteral("CDSKundUrvalIndex1"));
    // Every row of a document asks whether its article is collected yet.
    CDSArtikelUrval->AddFoldedLookup(QStringLiteral("artnr"));
}

// The name, table and sort order count only on the first call for a slot. When the database is
// missing, the slot stays empty and a later call tries again.
TAdkDataSet *TDMExport::ownDataSet(std::unique_ptr<TAdkDataSet> &slot, const char *name, int table, int sortOrder)
{
    if (!slot) {
        TMainDM *main = mainOrNull();
        if (!main || !main->AdkDBSRC)
            throw Exception(QStringLiteral("Ingen ERP-databas för ") + QString::fromLatin1(name));
        slot = std::make_unique<TAdkDataSet>(nullptr, QString::fromLatin1(name));
        slot->SetDatabase(main->AdkDBSRC);
        slot->SetAdkTable(static_cast<TAdkTable>(table));
        // A negative sort order means none is set, as AdkTmp asks for.
        if (sortOrder >= 0)
            slot->SetAdkSortOrder(static_cast<TAdkSortOrder>(sortOrder));
    }
    return slot.get();
}

TAdkDataSet *TDMExport::AdkOrderUrval() { return ownDataSet(m_orderUrval, "AdkOrderUrval", atOrder, asOrderNr); }

TAdkDataSet *TDMExport::AdkOffertUrval() { return ownDataSet(m_offertUrval, "AdkOffertUrval", atOfferter, asOffertNr); }

TAdkDataSet *TDMExport::AdkFakturaUrval()
{
    return ownDataSet(m_fakturaUrval, "AdkFakturaUrval", atFakturor, asFakturaNr);
}

TAdkDataSet *TDMExport::ADKLevFakturaUrval()
{
    return ownDataSet(m_levFakturaUrval, "ADKLevFakturaUrval", atLevFakturor, asLevFakturaNr);
}

TAdkDataSet *TDMExport::AdkTmp() { return ownDataSet(m_tmp, "AdkTmp", atIngen, -1); }
