// Marking exported documents as printed in the ERP.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/progresssink.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "erp/adklib.h"
#include "export/incrementalexports.h"
#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "platform/dataset/clientdataset.h"

#include <vector>

// What differs between the four kinds of documents that can be marked. The members are functions
// and not values, so settings and dataset are looked up at each call, and a changed setting counts
// from the next document on.
struct TMarkingKind {
    TAdkDataSet *(*head)(TMainDM &);
    const char *what;       // "order", "offert", ...
    const char *lookupKind; // the change-time lookup of the same documents
    // The ADK fields to set, from the kind's settings; empty: nothing to mark.
    std::vector<int> (*fields)(TMainDM &);
    // Whether a found document is edited and posted even without a field
    // (an invoice setting other than 0 and 1).
    bool (*postAnyway)(TMainDM &);
};

namespace {

// INVOICE_SET_PRINTED, 0 when it cannot be read.
int invoiceSetting(TMainDM &m)
{
    // With 0, fields gives an empty list and postAnyway false, so an unreadable setting leaves the
    // invoices unmarked instead of ending the run.
    try {
        return settingInt(m.CDSExportInvoicesPrefs, "INVOICE_SET_PRINTED", Missing::Default{});
    } catch (const std::exception &e) {
        AppLogger()->LogDebug(QStringLiteral("INVOICE_SET_PRINTED kunde inte läsas: ") + messageOf(e));
        return 0;
    }
}

// Each setting adds its field on its own: with the first and the third in force the list is {6,
// 12}. With none the list is empty, and as postAnyway is false the order is not even searched for.
const TMarkingKind kOrder{[](TMainDM &m) { return m.AdkOrder; }, "order", "orders",
                          [](TMainDM &m) {
                              std::vector<int> f;
                              if (settingBool(m.CDSExportOrderPrefs, "ORDER_PRINT_ON_EXPORT", Missing::Default{}))
                                  f.push_back(6);
                              if (settingBool(m.CDSExportOrderPrefs, "ORDER_PLOCKLISTA_ON_EXPORT", Missing::Default{}))
                                  f.push_back(11);
                              // Only the value 1 counts here; 2 leaves field 12 out.
                              if (settingInt(m.CDSExportOrderPrefs, "ORDER_FS_ON_EXPORT", Missing::Default{}) == 1)
                                  f.push_back(12);
                              return f;
                          },
                          [](TMainDM &) { return false; }};

const TMarkingKind kOffer{[](TMainDM &m) { return m.AdkOffert; }, "offert", "offers",
                          [](TMainDM &m) {
                              return settingBool(m.CDSExportOfferPrefs, "PRINT_ON_EXPORT", Missing::Default{})
                                  ? std::vector<int>{6}
                                  : std::vector<int>{};
                          },
                          [](TMainDM &) { return false; }};

// 1 sets field 6 and 0 does nothing, while 2 sets no field but still has the invoice edited and
// posted.
const TMarkingKind kInvoice{
    [](TMainDM &m) { return m.ADKFakturor; }, "faktura", "invoices",
    [](TMainDM &m) { return invoiceSetting(m) == 1 ? std::vector<int>{6} : std::vector<int>{}; },
    [](TMainDM &m) {
        const int v = invoiceSetting(m);
        return v != 0 && v != 1;
    }};

// Any value but 0 sets the field, unlike the invoices' setting, where only 1 does.
const TMarkingKind kBest{[](TMainDM &m) { return m.ADKBest; }, "beställning", "best",
                         [](TMainDM &m) {
                             return settingInt(m.CDSExportBestPrefs, "BEST_MARK_PRINTED", Missing::Default{}) != 0
                                 ? std::vector<int>{24}
                                 : std::vector<int>{};
                         },
                         [](TMainDM &) { return false; }};

// The marking kind of a writer's marking operation, or of its name ("orders", ...).
const TMarkingKind *markingKindOf(void (TDMExport::*marking)(TClientDataSet &, int))
{
    // Compares the method pointers themselves; any other operation, a null one too, has no kind.
    return marking == &TDMExport::onPrintOrder ? &kOrder
        : marking == &TDMExport::onPrintOffer  ? &kOffer
        : marking == &TDMExport::onSaveInvoice ? &kInvoice
        : marking == &TDMExport::onPrintBest   ? &kBest
                                               : nullptr;
}

const TMarkingKind *markingKindNamed(const QString &lookupKind)
{
    for (const TMarkingKind *k : {&kOrder, &kOffer, &kInvoice, &kBest})
        if (lookupKind == QLatin1String(k->lookupKind))
            return k;
    return nullptr;
}

bool marksAnything(const TMarkingKind &kind, TMainDM &main)
{
    return !kind.fields(main).empty() || kind.postAnyway(main);
}

} // namespace

// Finds the document in the ERP, sets the kind's fields, posts it and tells how that went. The
// settings are asked first, so a kind with nothing to mark costs no search.
TDMExport::TMarkOutcome TDMExport::markKey(const TMarkingKind &kind, const QString &key)
{
    TMainDM &main = *Main();
    const std::vector<int> fields = kind.fields(main);
    if (fields.empty() && !kind.postAnyway(main))
        return {};
    TAdkDataSet &head = *kind.head(main);
    const QString what = QString::fromUtf8(kind.what);
    // A failing search itself is not guarded: it ends the writer's run.
    if (!head.AdkNavFind(key, true, true))
        return {TMarkOutcome::Missing}; // deleted since the export: skipped silently
    try {
        Progress()->reportError(QStringLiteral("Markerar flaggor på %1 [%2]").arg(what, key), level::Detail);
        TField *changed = head.TimeStampField();
        // Read before the post, since the post can change it; the incremental export is told both
        // times. Without a timestamp field it is 0 and not used.
        const TDateTime before = changed ? changed->AsDateTime() : 0;
        head.Edit();
        for (int index : fields)
            head.FieldByAdkIndex(index)->SetAsBoolean(true);
        head.Post();
        // The change time the marking gave the document, as the ERP
        // wrote it: an incremental export does not take the document
        // for changed because of it.
        TDateTime after = 0;
        // An lRc of 0 means that the time could be read. Otherwise the document still counts as
        // marked, but the outcome carries no times and the incremental export is not told.
        if (changed && ::AdkGetDateTime(head.AdkStruct(), changed->Tag(), after).lRc == 0) {
            m_incremental->marked(QString::fromLatin1(kind.lookupKind), key, before, after);
            return {TMarkOutcome::Marked, TIncrementalExports::seconds(after), TIncrementalExports::seconds(before)};
        }
        return {TMarkOutcome::Marked};
    } catch (const std::exception &e) {
        // The exception may have come before Edit took hold or after Post ended it, so there is
        // something to cancel only in these two states.
        if (head.State() == dsEdit || head.State() == dsInsert)
            head.Cancel();
        // The document went out unmarked: an error of the run, which the
        // operator (or cron) must see; the journal keeps it for the next run
        // to mark.
        const QString text = QStringLiteral("Kunde inte markera flagga på %1 %2 Fel: %3").arg(what, key, messageOf(e));
        Progress()->reportError(text, level::Error);
        // A sink that logs its reports has written the text already; this keeps it from being
        // logged twice.
        if (!Progress()->logsReports())
            AppLogger()->LogError(text);
        // The exception ends here, so mark goes on with the next document after one that was
        // refused.
        return {TMarkOutcome::Refused};
    }
}

// Flag 1 marks the selection's current record alone and leaves the cursor where it is; any other
// flag marks the whole selection.
void TDMExport::mark(const TMarkingKind &kind, TClientDataSet &selection, int flag)
{
    if (!marksAnything(kind, *Main()))
        return;
    if (flag == 1) {
        markKey(kind, selection.Fields(0)->AsString());
        return;
    }
    selection.First();
    // Lifting the filter brings in the documents it hid, and the second First starts over among
    // all of them. The filter is not set again, and the cursor ends past the last record.
    selection.SetFiltered(false);
    selection.First();
    while (!selection.Eof()) {
        markKey(kind, selection.Fields(0)->AsString());
        selection.Next();
    }
}

bool TDMExport::marksOnExport(void (TDMExport::*marking)(TClientDataSet &, int)) const
{
    const TMarkingKind *kind = markingKindOf(marking);
    return kind && marksAnything(*kind, *Main());
}

// An unknown kind gives the same default outcome as settings that ask for no marking.
TDMExport::TMarkOutcome TDMExport::markDocument(const QString &lookupKind, const QString &key)
{
    const TMarkingKind *kind = markingKindNamed(lookupKind);
    return kind ? markKey(*kind, key) : TMarkOutcome{};
}

// markingKindOf tells these four apart by their address, so a further kind has to be added there
// and in the list of markingKindNamed.
void TDMExport::onPrintOrder(TClientDataSet &selection, int flag) { mark(kOrder, selection, flag); }
void TDMExport::onPrintOffer(TClientDataSet &selection, int flag) { mark(kOffer, selection, flag); }
void TDMExport::onSaveInvoice(TClientDataSet &selection, int flag) { mark(kInvoice, selection, flag); }
void TDMExport::onPrintBest(TClientDataSet &selection, int flag) { mark(kBest, selection, flag); }

// Tells whether the document carries its marking already, and changes nothing. Without a value it
// is not found to be marked; -1 means marked but with no readable change time; otherwise the value
// is the change second.
std::optional<qint64> TDMExport::markingFound(const QString &lookupKind, const QString &key)
{
    const TMarkingKind *kind = markingKindNamed(lookupKind);
    if (!kind)
        return std::nullopt;
    TMainDM &main = *Main();
    const std::vector<int> fields = kind->fields(main);
    // Without a field there is nothing to recognise a marking by, even for an invoice setting that
    // posts the document anyway.
    if (fields.empty())
        return std::nullopt;
    TAdkDataSet &head = *kind->head(main);
    if (!head.AdkNavFind(key, true, true))
        return std::nullopt;
    // All the fields must be set: with {6, 11} wanted and only 6 set, the order does not count as
    // marked.
    for (int index : fields)
        if (!head.FieldByAdkIndex(index)->AsBoolean())
            return std::nullopt;
    TField *changed = head.TimeStampField();
    TDateTime at = 0;
    if (changed && ::AdkGetDateTime(head.AdkStruct(), changed->Tag(), at).lRc == 0)
        return TIncrementalExports::seconds(at);
    return -1;
}
