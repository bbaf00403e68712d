// Customer payments of the loaded file into the ERP's payment register, each
// booked against an invoice: one of the same file (through its key) or one
// the search finds in the ERP. A payment that names its invoice by a key is
// a document of its own, known by that key, its date, its amount, its place
// in the file and the file it came in (the delivery, by its content): the
// company's key store remembers it, so a file that is delivered again, or
// put back after a run that died or was refused half way, books each of its
// payments once, and another file's payments are new.
#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "import/dmimport.h"
#include "import/documentkeystore.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/exception.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <optional>
#include <utility>

namespace {

// The store's kinds: payments naming a file's invoice by its key, and
// payments whose key is searched among the ERP's invoices.
const QString kByInvoiceKey = QStringLiteral("customerpayment");
const QString kBySearchKey = QStringLiteral("customerpayment-search");
constexpr int kPaymentNumber = 0;
constexpr int kPaymentInvoice = 1;
// How long a payment another live run is booking is waited for.
constexpr int kOtherRunWaitMs = 30000;

// The fields the file gave a payment (ADK index: value as the ERP holds it).
using Evidence = QMap<int, QString>;

// A field as evidence: numbers and dates by value, so that the locale they
// are shown in does not matter; texts as they stand.
QString evidenceValue(const TField &f)
{
    if (f.IsNull())
        return QString();
    switch (f.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return QString::number(f.AsFloat(), 'g', 15);
    default: return f.AsString().trimmed();
    }
}

Evidence evidenceOf(const TAdkDataSet &ds, const QList<int> &fields)
{
    Evidence e;
    for (int index : fields)
        if (const TField *f = ds.FindFieldByAdkIndex(index))
            e.insert(index, evidenceValue(*f));
    return e;
}

double numberValue(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : -1;
}

QString encode(const QString &highest, const Evidence &fields)
{
    QJsonObject f;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        f.insert(QString::number(it.key()), it.value());
    QJsonObject o;
    o.insert(QStringLiteral("hw"), highest);
    o.insert(QStringLiteral("f"), f);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void decode(const QString &data, QString *highest, Evidence *fields)
{
    const QJsonObject o = QJsonDocument::fromJson(data.toUtf8()).object();
    *highest = o.value(QStringLiteral("hw")).toString();
    const QJsonObject f = o.value(QStringLiteral("f")).toObject();
    for (auto it = f.constBegin(); it != f.constEnd(); ++it)
        fields->insert(it.key().toInt(), it.value().toString());
}

// One payment the ERP holds.
struct Booked {
    QString number;
    Evidence fields;
};

// Every payment of the invoice in the ERP, with the fields asked for.
QList<Booked> paymentsOf(TAdkDataSet &ds, const QString &invoice, const QList<int> &fields)
{
    QList<Booked> out;
    if (invoice.trimmed().isEmpty())
        return out;
    ds.SetAdkSortOrder(asKundInbetFaktura);
    for (bool at = ds.AdkNavFind(invoice.trimmed(), true, false); at; at = ds.AdkNavNext(false)) {
        if (!docrows::SameNumber(ds.FieldByAdkIndex(kPaymentInvoice)->AsString(), invoice))
            break;
        out.append({ds.FieldByAdkIndex(kPaymentNumber)->AsString().trimmed(), evidenceOf(ds, fields)});
    }
    // Only read: nothing of them stays in memory.
    ds.EmptyDataSet();
    return out;
}

// The highest payment number of the invoice: what the ERP numbers after it
// was booked later.
QString highestOf(const QList<Booked> &payments)
{
    QString highest;
    for (const Booked &b : payments)
        if (highest.isEmpty() || numberValue(b.number) > numberValue(highest))
            highest = b.number;
    return highest;
}

// The payment's key in the store: how it names its invoice, its date, its
// amount, its place in the file, and the file's identity (the delivery).
struct PaymentKey {
    QString stored;  // with the file's whole identity
    QString shown;   // with its first eight characters, for the messages
    QString earlier; // without the file: the form an earlier version kept
};

PaymentKey paymentKey(const QString &invoiceKey, const xml::XmlNode &node, int i, const QString &delivery)
{
    const QString readable =
        QStringLiteral("%1 %2 %3 #%4")
            .arg(invoiceKey, node.firstChildElement(QStringLiteral("CUSTOMERPAYMENT_DATE")).text().trimmed(),
                 node.firstChildElement(QStringLiteral("CUSTOMERPAYMENT_AMOUNT")).text().trimmed())
            .arg(i + 1);
    const QString file = QStringLiteral(" fil ");
    return {readable + file + delivery, readable + file + delivery.left(8), readable};
}

// What the store keeps of one payment: its entry, kept from the intent
// before the ERP write to the payment's number after it.
class PaymentMemory {
public:
    PaymentMemory(TDocumentKeyStore &store, const QString &company, TAdkDataSet &ds, TProgressSink &progress,
                  const std::function<void(int)> &sleep)
        : m_store(store),
          m_company(company),
          m_ds(ds),
          m_progress(progress),
          m_sleep(sleep)
    {}

    // True when the payment is booked already (said on the progress);
    // otherwise it is to be booked now and its key is this run's.
    bool booked(const QString &kind, const PaymentKey &key, const QString &invoice);
    // True when an entry an earlier version kept for the payment, without
    // its file, leaves undecided whether this file's payment is booked
    // (reported at level 2).
    bool undecidedEarlier(const QString &kind, const PaymentKey &key);
    // Right before the write: the fields the payment is written with.
    void arm(const Evidence &fields);
    // The ERP took the payment under that number.
    void written(const QString &number);
    // The payment was not written (refused, or failed before the write):
    // no intent stays open.
    void notWritten();

private:
    bool settle(const TDocumentKeyStore::Entry &entry);
    bool claimed(const QString &number) const;

    TDocumentKeyStore &m_store;
    QString m_company;
    TAdkDataSet &m_ds;
    TProgressSink &m_progress;
    std::function<void(int)> m_sleep;
    QString m_kind, m_key, m_shown, m_highest;
    Evidence m_fields;
    bool m_open = false;
};

bool PaymentMemory::claimed(const QString &number) const
{
    for (const QString &kind : {kByInvoiceKey, kBySearchKey})
        if (!m_store.claimant(m_company, kind, number, kind == m_kind ? m_key : QString()).isEmpty())
            return true;
    return false;
}

bool PaymentMemory::booked(const QString &kind, const PaymentKey &paymentKey, const QString &invoice)
{
    const QString &key = paymentKey.stored;
    const QString &shown = paymentKey.shown;
    m_kind = kind;
    m_key = key;
    m_shown = shown;
    m_fields.clear();
    m_open = false;
    QDeadlineTimer patience(kOtherRunWaitMs);
    std::optional<TDocumentKeyStore::Entry> entry = m_store.find(m_company, kind, key);
    for (;;) {
        using State = TDocumentKeyStore::State;
        if (entry && (entry->state == State::Written || entry->state == State::Done)) {
            QString highest;
            Evidence kept;
            decode(entry->data, &highest, &kept);
            const QString keptInvoice = kept.value(kPaymentInvoice);
            bool there = false;
            for (const Booked &b : paymentsOf(m_ds, keptInvoice.isEmpty() ? invoice : keptInvoice, {}))
                there = there || docrows::SameNumber(b.number, entry->number);
            if (there) {
                importframe::ReportPassedOver(m_progress, QStringLiteral("Inbetalning"), shown, entry->number);
                return true;
            }
            m_progress.reportError(
                QStringLiteral("Nyckeln [%1] fick nummer %2 i en tidigare import, men det finns inte längre")
                    .arg(shown, entry->number),
                level::Info);
        } else if (entry && entry->owner != m_store.runId() && m_store.ownerAlive(entry->owner)) {
            // Another run is booking it: its outcome decides.
            if (patience.hasExpired())
                throw Exception(
                    QStringLiteral("Nyckeln [%1] skapas av en annan körning som inte blir klar").arg(shown));
            m_sleep(100);
            entry = m_store.find(m_company, kind, key);
            continue;
        } else if (entry && entry->state == State::Armed && settle(*entry)) {
            return true;
        }
        // Not booked: the intent is kept before anything is written.
        m_highest = highestOf(paymentsOf(m_ds, invoice, {}));
        if (m_store.reserve(m_company, kind, key, encode(m_highest, {}), entry, nullptr)) {
            m_open = true;
            return false;
        }
        if (patience.hasExpired())
            throw Exception(QStringLiteral("Nyckeln [%1] skapas av en annan körning som inte blir klar").arg(shown));
        entry = m_store.find(m_company, kind, key);
    }
}

// A run died while it booked the payment: the ERP holds it when exactly one
// payment of that invoice came after the intent with every field the file
// gave, and no other key has it. None: it was not written. More than one:
// nothing decides, and the operator is asked.
bool PaymentMemory::settle(const TDocumentKeyStore::Entry &entry)
{
    QString highest;
    Evidence kept;
    decode(entry.data, &highest, &kept);
    if (kept.value(kPaymentInvoice).isEmpty())
        return false; // the write had not begun
    QStringList candidates;
    for (const Booked &b : paymentsOf(m_ds, kept.value(kPaymentInvoice), kept.keys())) {
        if (!highest.isEmpty() && numberValue(b.number) <= numberValue(highest))
            continue;
        bool same = true;
        for (auto it = kept.constBegin(); it != kept.constEnd() && same; ++it)
            same = b.fields.value(it.key()) == it.value();
        if (same && !claimed(b.number))
            candidates << b.number;
    }
    if (candidates.isEmpty())
        return false;
    if (candidates.size() > 1)
        throw Exception(QStringLiteral("Nyckeln [%1]: en import som avbröts bokade kanske inbetalningen, men "
                                       "inbetalningarna %2 är lika; kontrollera dem i Visma innan filen läses in igen")
                            .arg(m_shown, candidates.join(QStringLiteral(", "))));
    m_store.update(m_company, m_kind, m_key, candidates.first(), TDocumentKeyStore::State::Done,
                   encode(QString(), kept));
    m_progress.reportError(
        QStringLiteral("Nyckeln [%1]: nummer %2 skrevs av en import som avbröts").arg(m_shown, candidates.first()),
        level::Warning);
    return true;
}

bool PaymentMemory::undecidedEarlier(const QString &kind, const PaymentKey &key)
{
    using State = TDocumentKeyStore::State;
    std::optional<TDocumentKeyStore::Entry> entry = m_store.find(m_company, kind, key.earlier);
    // This file's own entry decides, once there is one.
    if (!entry || m_store.find(m_company, kind, key.stored))
        return false;
    const bool alive = entry->owner != m_store.runId() && m_store.ownerAlive(entry->owner);
    // Nothing was written for a dead run's reservation.
    if (entry->state == State::Reserved && !alive)
        return false;
    if (entry->state == State::Armed && !alive) {
        m_kind = kind;
        m_key = key.earlier;
        m_shown = key.earlier;
        m_open = false;
        // The intent is settled as it would have been: found not written it
        // says nothing; found written it names its payment.
        if (!settle(*entry)) {
            if (m_store.drop(m_company, kind, key.earlier, *entry))
                return false;
        }
        entry = m_store.find(m_company, kind, key.earlier);
    }
    if (entry && (entry->state == State::Written || entry->state == State::Done)) {
        QString highest;
        Evidence kept;
        decode(entry->data, &highest, &kept);
        const QString invoice = kept.value(kPaymentInvoice);
        bool there = invoice.isEmpty(); // not to be looked for: it may be there
        for (const Booked &b : paymentsOf(m_ds, invoice, {}))
            there = there || docrows::SameNumber(b.number, entry->number);
        if (!there) {
            m_progress.reportError(
                QStringLiteral("Nyckeln [%1] fick nummer %2 i en tidigare import, men det finns inte längre")
                    .arg(key.earlier, entry->number),
                level::Info);
            return false;
        }
    }
    // The payment booked then may be this file's or one of another file that
    // starts alike: nothing here tells.
    const QString number = entry ? entry->number.trimmed() : QString();
    m_progress.reportError(
        QStringLiteral("Inbetalning%1 (nyckel [%2]) bokades av en tidigare version, som inte noterade vilken fil "
                       "inbetalningen kom från: om det var den här filen går inte att avgöra, och filens "
                       "inbetalningar bokas inte. Kontrollera i Visma och ta ut de inbetalningar som redan är "
                       "bokade ur filen innan den läses in igen")
            .arg(number.isEmpty() ? QString() : QLatin1Char(' ') + number, key.earlier),
        level::Error);
    return true;
}

void PaymentMemory::arm(const Evidence &fields)
{
    if (!m_open)
        return;
    m_fields = fields;
    m_store.update(m_company, m_kind, m_key, QString(), TDocumentKeyStore::State::Armed, encode(m_highest, fields));
    // No payment is booked before its intent is durable.
    m_store.syncIntents();
}

void PaymentMemory::written(const QString &number)
{
    if (!m_open)
        return;
    m_store.update(m_company, m_kind, m_key, number, TDocumentKeyStore::State::Done, encode(QString(), m_fields));
    m_open = false;
}

void PaymentMemory::notWritten()
{
    if (!m_open)
        return;
    m_open = false;
    m_store.release(m_company, m_kind, m_key, TDocumentKeyStore::Release::Refused);
}

// The fields the file gives the payment: the invoice it pays, and the
// constants rows whose element the payment has.
QList<int> givenFields(const QList<TConstantsTable::Row> &rows, const xml::XmlNode &node, const TAdkDataSet &ds)
{
    QList<int> out{kPaymentInvoice};
    for (const TConstantsTable::Row &r : rows)
        if (!node.firstChildElement(r.constTitle).isNull() && ds.FindFieldByAdkIndex(r.constValue)
            && !out.contains(r.constValue))
            out << r.constValue;
    return out;
}

// How the payment names its invoice: the store's kind and the key; none
// when it names none.
std::pair<QString, QString> invoiceKeyOf(const xml::XmlNode &node)
{
    if (const auto invoiceKey = node.attributeValue(QStringLiteral("invoiceKey")))
        return {kByInvoiceKey, invoiceKey->trimmed()};
    if (const auto key = node.attributeValue(QStringLiteral("key")))
        return {kBySearchKey, key->trimmed()};
    return {};
}

} // namespace

void TDMImport::ImportCustomerPaymentsFindInvoice(const QString &key, QString &number)
{
    number.clear();
    TMainDM *m = Main();
    number = docrows::FindDocumentNumber(
        docrows::InvoiceSearch(m->CDSImportCustomerPaymentsPrefs, m->ADKFakturor, &qArtikelUrval()), key);
}

bool TDMImport::ImportCustomerPayments()
{
    TMainDM *m = Main();
    TAdkDataSet &payments = *m->ADKKundinbetalningar;
    TClientDataSet *prefs = m->CDSImportCustomerPaymentsPrefs;
    TProgressSink &progress = *Progress();
    const int onDoesNotExist = settingInt(prefs, "ON_INVOICE_DOES_NOT_EXIST", Missing::Warn{progress});
    const int onErrorContinue = settingInt(prefs, "ON_ERROR_CONTINUE", Missing::Warn{progress});
    const QList<TConstantsTable::Row> rows = ConstRows(QStringLiteral("atKundInbetalningar"));
    bool ok = true;

    importframe::TImportRun run;
    run.section = QStringLiteral("customerpayments");
    run.title = QStringLiteral("Importerar kundinbetalningar");
    run.image = 5;
    run.emptySectionText = QStringLiteral("Inga kundinbetalningar att importera");
    run.cancelOnError = {&payments};

    DocumentKeyRun keys(*this);
    std::unique_ptr<PaymentMemory> memory;
    auto remember = [&]() -> PaymentMemory & {
        if (!memory)
            memory = std::make_unique<PaymentMemory>(documentKeys(), documentCompany(), payments, progress, Sleeper);
        return *memory;
    };
    // An entry an earlier version kept of a payment names no file: where one
    // leaves a payment of the file undecided, none of the file's payments is
    // booked, so that the operator can take out what went in and put the
    // file back.
    std::optional<bool> undecided;
    auto undecidedEarlier = [&](const xml::XmlNode &section) {
        bool any = false;
        if (!documentKeysPresent())
            return any;
        importframe::ForEachChild(section, [&](const xml::XmlNode &node, int i) {
            const auto [kind, key] = invoiceKeyOf(node);
            if (!key.isEmpty())
                any = remember().undecidedEarlier(kind, paymentKey(key, node, i, m_fileIdentity)) || any;
            return true;
        });
        return any;
    };
    const bool walked = importframe::RunImport(progress, XMLDocument1, run, [&](const xml::XmlNode &node, int i) {
        if (!undecided)
            undecided = undecidedEarlier(node.parentNode());
        if (*undecided)
            return;
        QString invoiceNumber;
        QString keyText;
        QString kind;
        progress.addEventItem(QStringLiteral("Kundinbetalning - #") + QString::number(i + 1), false);
        // Validation: its failures end the run, whatever ON_ERROR_CONTINUE says.
        if (const auto invoiceKey = node.attributeValue(QStringLiteral("invoiceKey"))) {
            keyText = invoiceKey->trimmed();
            kind = kByInvoiceKey;
            if (keyText.isEmpty())
                throw Exception(QStringLiteral("DataError: invoiceKey får inte vara tom"));
            bool registered = false;
            invoiceNumber = keytable::VismaValue(*ValidInvoiceKeys, keyText, &registered);
            if (!registered)
                throw Exception(QStringLiteral("Nyckeln fanns ej i systemet [%1]").arg(keyText));
            if (invoiceNumber.trimmed().isEmpty()) {
                if (onDoesNotExist == 0)
                    throw Exception(QStringLiteral("Inget värde på fakturanyckeln"));
                if (onDoesNotExist == 1) {
                    progress.reportError(
                        QStringLiteral("Fakturan finns inte i spcs [%1], hoppar över ...").arg(invoiceNumber),
                        level::Warning);
                    return;
                }
            }
        } else if (const auto key = node.attributeValue(QStringLiteral("key"))) {
            keyText = key->trimmed();
            kind = kBySearchKey;
            ImportCustomerPaymentsFindInvoice(keyText, invoiceNumber);
            if (invoiceNumber.trimmed().isEmpty()) {
                if (onDoesNotExist == 0)
                    throw Exception(QStringLiteral("Inget värde på fakturanyckeln: [%1]").arg(keyText));
                if (onDoesNotExist == 1) {
                    progress.reportError(
                        QStringLiteral("Fakturan finns inte i spcs [%1], key=[%2]").arg(invoiceNumber, keyText),
                        level::Warning);
                    return;
                }
            }
        }
        if (!invoiceNumber.isEmpty())
            importframe::SetChildText(node, QStringLiteral("CUSTOMERPAYMENT_INVOICE_NUMBER"), invoiceNumber);

        // A payment of a known invoice is looked up before it is booked; one
        // without an invoice number has nothing to be told apart by.
        PaymentMemory *remembered = nullptr;
        if (!kind.isEmpty() && !invoiceNumber.trimmed().isEmpty()) {
            if (remember().booked(kind, paymentKey(keyText, node, i, m_fileIdentity), invoiceNumber))
                return;
            remembered = memory.get();
        }

        // Writing: its failures follow ON_ERROR_CONTINUE.
        bool posted = false;
        try {
            importframe::RequireKnownElements(rows, node, {}, progress,
                                              QStringLiteral("Kundinbetalning - #") + QString::number(i + 1));
            payments.Append();
            MapNode(QStringLiteral("atKundInbetalningar"), node, payments, {true, {}, {}});
            if (remembered)
                remembered->arm(evidenceOf(payments, givenFields(rows, node, payments)));
            payments.Post();
            posted = true;
            payments.RefreshAdkRow();
            const QString number = payments.FieldByAdkIndex(kPaymentNumber)->AsString();
            if (remembered)
                remembered->written(number);
            AddImportedItem(number);
            progress.reportError(QStringLiteral("Skapade inbetalning för faktura : ") + invoiceNumber, level::Record);
            AddVismaKeyAttribute(invoiceNumber, node);
        } catch (...) {
            const QString text = importframe::errorForKeyText(keyText, importframe::CurrentExceptionMessage());
            // The payment's own error is the one to report.
            importframe::CancelQuietly(payments);
            // A payment the ERP refused leaves no intent open; one it took
            // whose number was not kept is settled by the next run.
            if (remembered && !posted) {
                try {
                    remembered->notWritten();
                } catch (...) {
                    progress.reportError(importframe::CurrentExceptionMessage(), level::Error);
                }
            }
            ok = false;
            if (onErrorContinue == 0)
                throw Exception(text);
            if (onErrorContinue == 1)
                progress.reportError(text, level::Error);
        }
    });
    const bool kept = keys.kept();
    return kept && walked && ok && !undecided.value_or(false);
}
