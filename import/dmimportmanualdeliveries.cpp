// Manual stock deliveries in and out (goods received or sent outside
// orders): one design over two ERP tables. Each document of the section is
// searched by its key, appended according to the existence settings, mapped
// through the constants table and given its ERP number back.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "platform/win/exception.h"

using namespace importframe;

// Holds all that differs between deliveries in and out, so that one search and one import serve
// both. The two descriptions below fill it by position: a field added or moved here must be added
// or moved in both, and since most fields are QString, two swapped texts would still compile.
struct TDMImport::ManualDeliveryKind {
    QString title;
    QString emptyText;
    QString section;
    TKnownKeyType keyType;
    QString numberElement;
    // The child element that receives the article number when a document names its article by the
    // artkey attribute.
    QString articleElement;
    QString constTable;
    QString savedText;
    // This and prefs are pointers to members of TMainDM, not to objects: the description can be
    // static, and each call applies them to the TMainDM that Main() returns.
    TAdkDataSet *TMainDM::*dataset;
    TClientDataSet *TMainDM::*prefs;
    TAdkSortOrder defaultOrder;
    QString noMethodText;
    QString unknownModeText;
};

namespace {

// Built on the first call and shared by the search and the import, which take it by const
// reference.
const TDMImport::ManualDeliveryKind &inKind()
{
    static const TDMImport::ManualDeliveryKind k{
        QStringLiteral("Importerar manuella inleveranser"),
        QStringLiteral("Inga inleveranser att importera"),
        QStringLiteral("manualDeliveryIn"),
        TKnownKey_ManualDeliveryIn,
        QStringLiteral("MANUAL_DELIVERY_IN_DOCUMENT_NUMBER"),
        QStringLiteral("MANUAL_DELIVERY_IN_ARTICLE_NUMBER"),
        QStringLiteral("atManuellIn"),
        QStringLiteral("Manuell inleverans : "),
        &TMainDM::ADKManuellIn,
        &TMainDM::CDSImportManualDeliveryIn,
        asManuellInleverans,
        QStringLiteral("Ingen urvalsmetod har satts för att hitta manuell inleverans. Kontrollera inställningarna."),
        QStringLiteral("Unimplemented searchmode for ImportManualDeliveryInFind: "),
    };
    return k;
}

const TDMImport::ManualDeliveryKind &outKind()
{
    static const TDMImport::ManualDeliveryKind k{
        QStringLiteral("Importerar manuella utleveranser"),
        QStringLiteral("Inga utleveranser att importera"),
        QStringLiteral("manualDeliveryOut"),
        TKnownKey_ManualDeliveryOut,
        QStringLiteral("MANUAL_DELIVERY_OUT_DOCUMENT_NUMBER"),
        QStringLiteral("MANUAL_DELIVERY_OUT_ARTICLE_NUMBER"),
        QStringLiteral("atManuellUt"),
        QStringLiteral("Manuell utleverans : "),
        &TMainDM::AdkManuellUt,
        &TMainDM::CDSImportManualDeliveryOut,
        asManuellUtleverans,
        QStringLiteral("Ingen urvalsmetod har satts för att hitta manuell utleverans. Kontrollera inställningarna."),
        QStringLiteral("Unimplemented searchmode for ImportManualDeliveryOutFind: "),
    };
    return k;
}

// The key as the check registered it: the attribute, else the number element.
QString documentKey(const xml::XmlNode &node, const QString &numberElement)
{
    // An attribute that is present decides alone, even when blank: key="  " gives an empty key
    // although the number element may hold 12, and the document then counts as having no key.
    if (const auto key = node.attributeValue(QStringLiteral("key")))
        return key->trimmed();
    return node.firstChildElement(numberElement).text().trimmed();
}

} // namespace

// Gives the trimmed document number, or an empty string when there is no hit. The import reads
// "found" from that string alone, so a hit with a blank number also counts as not found.
QString TDMImport::findManualDelivery(const ManualDeliveryKind &kind, const QString &key)
{
    TMainDM *m = Main();
    TSearchSettings settings;
    settings.prefs = m->*kind.prefs;
    settings.noModeText = kind.noMethodText;
    settings.unknownModeText = kind.unknownModeText;
    TFinder f = SettingsFinder(settings, m->*kind.dataset, kind.defaultOrder, &qArtikelUrval());
    // Mode 0 looks the key up in the dataset's sort order, mode 1 fills it into query parameters;
    // other modes go to Find as SettingsFinder set them up.
    if (f.mode == 0) {
        // A key that is no number names no document number.
        if (!docrows::KeyFitsSortOrder(*f.dataset, f.sortOrder, key))
            return QString();
    } else if (f.mode == 1) {
        f.fillParameters = [](sql::TParameters &params, const QString &k) { DefaultParameters(params, k.trimmed()); };
        Progress()->reportError(QStringLiteral("<%1>").arg(key), level::Detail);
    }
    const TFindResult r = Find(f, key);
    return r.found ? r.number.trimmed() : QString();
}

QString TDMImport::ImportManualDeliveryInFind(const QString &key, const xml::XmlNode &)
{
    return findManualDelivery(inKind(), key);
}

QString TDMImport::ImportManualDeliveryOutFind(const QString &key, const xml::XmlNode &)
{
    return findManualDelivery(outKind(), key);
}

bool TDMImport::ImportManualDeliveryIn() { return importManualDeliveries(inKind()); }

bool TDMImport::ImportManualDeliveryOut() { return importManualDeliveries(outKind()); }

// Walks the section and handles its documents one by one. The result is false when the walk fails
// or when a document failed while being written, even if the run went on after it.
bool TDMImport::importManualDeliveries(const ManualDeliveryKind &kind)
{
    TMainDM *m = Main();
    TAdkDataSet &ds = *(m->*kind.dataset);
    TClientDataSet *prefs = m->*kind.prefs;
    TProgressSink &progress = *Progress();
    bool ok = true;
    const int errorContinue = settingInt(prefs, "ON_ERROR_CONTINUE", Missing::Warn{progress});

    TImportRun run;
    run.section = kind.section;
    run.title = kind.title;
    run.image = 4;
    run.missingSectionText = QStringLiteral("Inga dokument i denna fil");
    run.emptySectionText = kind.emptyText;
    run.cancelOnError = {&ds};

    // Counts elements only, so a node that is passed over takes no number in the progress and
    // error texts.
    int n = 0;
    const bool walked = RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &node, int) {
        if (node.isNull())
            throw Exception(QStringLiteral("Felaktigt XML format saknar information"));
        if (!node.isElement())
            return;
        progress.addEventItem(QStringLiteral("#%1").arg(++n), false);
        const QString key = documentKey(node, kind.numberElement);
        // A document without a key keeps this option and is never searched for, so the setting for
        // documents that do not exist decides it.
        QString option = QStringLiteral("edit");
        QString number;
        if (!key.isEmpty()) {
            option = KeyHelper().GetOptionFor(key, kind.keyType).trimmed().toLower();
            // With autocreate the search is left out: number stays empty and the document is
            // treated as new, even if the ERP already has one for the key.
            if (option != QLatin1String("autocreate"))
                number = findManualDelivery(kind, key);
        }
        const bool found = !number.isEmpty();
        const bool noEdit = option == QLatin1String("noedit");
        const int onExist = settingInt(prefs, "ON_EXIST", Missing::Throw{});
        const int onDoesNotExist = settingInt(prefs, "ON_DOES_NOT_EXIST", Missing::Throw{});
        if (DecideExistence(found, onExist, onDoesNotExist, QStringLiteral("Dokument existerar redan ") + key,
                            QStringLiteral("Dokument existerar inte ") + key)
            == TExistDecision::Skip) {
            if (found)
                progress.reportError(QStringLiteral("Existerar: %1 ... hoppar över").arg(number), level::Detail);
            return;
        }
        // Comes after the existence settings, so those can still stop the document first; one that
        // passes them ends here with nothing written.
        if (noEdit) {
            if (!found)
                progress.reportError(QStringLiteral("Existerar inte ... hoppar över"), level::Detail);
            return;
        }

        if (const auto artkey = node.attributeValue(QStringLiteral("artkey"))) {
            const QString text = artkey->trimmed();
            bool known = false;
            QString article = keytable::VismaValue(*ValidArticleKeys, text, &known);
            // An artkey that is not registered is taken as the article number itself: " A1 "
            // becomes "A1". A registered key with an empty value leaves the node's own article
            // element as it is.
            if (!known)
                article = text;
            if (!article.isEmpty())
                SetChildText(node, kind.articleElement, article);
        }

        // ON_ERROR_CONTINUE governs failures from here on only; an exception thrown above leaves
        // the callback directly.
        try {
            RequireKnownElements(ConstRows(kind.constTable), node, {}, progress,
                                 QStringLiteral("%1 #%2").arg(kind.section).arg(n));
            // Found or not, the file's document is a new one in the ERP.
            ds.Append();
            TMapOptions options;
            // Checks each value before it reaches the field; returning false leaves the writing to
            // MapNode.
            options.rule = [&](int index, const xml::XmlNode &child, const QString &) {
                RequireFits(ds, index, child.text(), 1, child.nodeName());
                return false;
            };
            MapNode(kind.constTable, node, ds, options);
            ds.Post();
            // The row is read back before its number is taken, because that number goes into the
            // import list, the report and the file's node.
            ds.RefreshAdkRow();
            const QString saved = ds.FieldByAdkIndex(0)->AsString();
            AddImportedItem(saved);
            progress.reportError(kind.savedText + saved, level::Info);
            AddVismaKeyAttribute(saved, node);
        } catch (...) {
            // Taken before Cancel, whose own failure must not replace it.
            const QString message = CurrentExceptionMessage();
            try {
                // Drops the half-filled record, so that the next document's Append does not meet
                // it.
                ds.Cancel();
            } catch (...) {
                // The document's own error is the one to report.
            }
            ok = false;
            const QString text = errorForKeyText(key, message);
            // 0 ends the callback with the error, 1 reports it and goes on to the next document.
            // With other values the run also goes on, and only the false result tells of the
            // failure.
            if (errorContinue == 0)
                throw Exception(text);
            if (errorContinue == 1)
                progress.reportError(text, level::Error);
        }
    });
    return walked && ok;
}
