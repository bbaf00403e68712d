// The status marks an order or offer gets after it was written: printed,
// not done, voided, delivered and pick list printed. Each finds the document
// by its number, sets or clears a Boolean field of the head and posts; a
// failure cancels the dataset first, so no half-set mark is posted.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "platform/win/exception.h"

namespace {

// Head fields of orders and offers.
constexpr int kNotDone = 5;
constexpr int kPrinted = 6;
constexpr int kVoided = 7;
constexpr int kDelivered = 10;
constexpr int kPicklist = 11;

struct Doc {
    TAdkDataSet &ds;
    TAdkSortOrder numberOrder;
    const char *notFound;
};

void find(const Doc &d, const QString &docno)
{
    if (!d.ds.MadeOpen())
        throw Exception(d.ds.Name() + QStringLiteral(": TAdkDataSet är inte öppet"));
    // Documents are found by their number whatever order the dataset was left in.
    d.ds.SetAdkSortOrder(d.numberOrder);
    if (!d.ds.AdkNavFind(docno, true, true))
        throw Exception(QString::fromUtf8(d.notFound) + docno);
}

bool flag(TAdkDataSet &ds, int field) { return ds.FieldByAdkIndex(field)->AsBoolean(); }

// Edit, set the fields, post; on failure cancel and raise prefix + the message.
void write(TAdkDataSet &ds, const std::vector<std::pair<int, bool>> &fields, const QString &prefix)
{
    try {
        ds.Edit();
        for (const auto &[field, value] : fields)
            ds.FieldByAdkIndex(field)->SetAsBoolean(value);
        ds.Post();
    } catch (...) {
        const QString message = importframe::CurrentExceptionMessage();
        ds.Cancel();
        throw Exception(prefix + message);
    }
}

// The conditional marks: the find lies inside the guard, and nothing is
// written when either condition field is set.
void conditional(const Doc &d, const QString &docno, int c1, int c2, int field)
{
    try {
        find(d, docno);
        if (flag(d.ds, c1) || flag(d.ds, c2))
            return;
        d.ds.Edit();
        d.ds.FieldByAdkIndex(field)->SetAsBoolean(true);
        d.ds.Post();
    } catch (...) {
        const QString message = importframe::CurrentExceptionMessage();
        d.ds.Cancel();
        throw Exception(message);
    }
}

} // namespace

#define KVL_ORDER                                                                                                      \
    Doc { *Main()->AdkOrder, asOrderNr, "Kunde inte hitta order " }
#define KVL_OFFER                                                                                                      \
    Doc { *Main()->AdkOffert, asOffertNr, "Kunde inte hitta offert " }

void TDMImport::SetOrderNotDone(const QString &docno) { conditional(KVL_ORDER, docno, kNotDone, kDelivered, kNotDone); }

void TDMImport::SetOrderPrinted(const QString &docno) { conditional(KVL_ORDER, docno, kPrinted, kDelivered, kPrinted); }

void TDMImport::SetOfferPrinted(const QString &docno) { conditional(KVL_OFFER, docno, kPrinted, kNotDone, kPrinted); }

void TDMImport::ClearOrderPrinted(const QString &docno)
{
    const Doc d = KVL_ORDER;
    find(d, docno);
    write(d.ds, {{kPrinted, false}},
          QStringLiteral("Misslyckades med att ta bort utskriven ") + docno + QLatin1Char(' '));
}

void TDMImport::ClearOfferPrinted(const QString &docno)
{
    const Doc d = KVL_OFFER;
    find(d, docno);
    write(d.ds, {{kPrinted, false}},
          QStringLiteral("Misslyckades med att ta bort utskriven ") + docno + QLatin1Char(' '));
}

void TDMImport::RestoreDocumentPrinted(bool offer, const QString &docno)
{
    const Doc d = offer ? KVL_OFFER : KVL_ORDER;
    find(d, docno);
    write(d.ds, {{kPrinted, true}}, QStringLiteral("Misslyckades att sätta utskriven ") + docno + QLatin1Char(' '));
}

void TDMImport::SetOrderFlag7(const QString &docno)
{
    const Doc d = KVL_ORDER;
    find(d, docno);
    write(d.ds, {{kVoided, true}}, QStringLiteral("Misslyckades sätta order makulerad"));
}

void TDMImport::SetOrderDelivered(const QString &docno)
{
    const Doc d = KVL_ORDER;
    find(d, docno);
    write(d.ds, {{kDelivered, true}}, QStringLiteral("Misslyckades sätta order levererad"));
}

void TDMImport::SetOrderDeliveredByOption(const QString &docno)
{
    const Doc d = KVL_ORDER;
    find(d, docno);
    std::vector<std::pair<int, bool>> fields;
    if (settingBool(Main()->CDSImportOrderPrefs, "ON_IMPORT_SET_PRINTED", Missing::Throw{}))
        fields.emplace_back(kPrinted, true);
    fields.emplace_back(kDelivered, true);
    write(d.ds, fields, QStringLiteral("Misslyckades sätta order levererad"));
}

void TDMImport::SetOrderPicklistPrinted(const QString &docno)
{
    if (settingInt(Main()->CDSImportOrderPrefs, "ON_IMPORT_SET_PICKLIST", Missing::Throw{}) != 1)
        return;
    const Doc d = KVL_ORDER;
    find(d, docno);
    write(d.ds, {{kPicklist, true}}, QString());
}

#undef KVL_ORDER
#undef KVL_OFFER
