#include "import/dmimport.h"

#include "app/maindm.h"
#include "app/runguard.h"
#include "erp/adkdataset.h"
#include "foundation/log4u.h"
#include "foundation/textutil.h"
#include "import/documentkeystore.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoquery.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QUrl>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QThread>

TDMImport *DMImport = nullptr;

namespace {

const char *const kKeyTableNames[7] = {
    "ValidCustomerKyes", "ValidArticleKeys",   "ValidSuppliers", "ValidInvoiceKeys",
    "ValidOrderKeys",    "ValidAgreementKeys", "ValidOfferKeys",
};

} // namespace

TDMImport::TDMImport(QObject *owner)
    : QObject(owner),
      m_importedItems(std::make_unique<TClientDataSet>(QStringLiteral("ImportedItems"))),
      m_query(std::make_unique<sql::TADOQuery>())
{
    for (int i = 0; i < 7; ++i) {
        m_keyTables[i] = std::make_unique<TClientDataSet>(QLatin1String(kKeyTableNames[i]));
        keytable::CreateKeyTable(*m_keyTables[i], QLatin1String(kKeyTableNames[i]) + QStringLiteral("Index1"));
    }
    ValidCustomerKyes = m_keyTables[0].get();
    ValidArticleKeys = m_keyTables[1].get();
    ValidSuppliers = m_keyTables[2].get();
    ValidInvoiceKeys = m_keyTables[3].get();
    ValidOrderKeys = m_keyTables[4].get();
    ValidAgreementKeys = m_keyTables[5].get();
    ValidOfferKeys = m_keyTables[6].get();
    m_importedItems->AddField(QStringLiteral("item"), ftString, 50);
    m_importedItems->CreateDataSet();
    ImportedItems = m_importedItems.get();
    TMainDM::WrittenFromFile = [this] { return m_fileItems; };
    Sleeper = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    ProcessMessages = [] { QCoreApplication::processEvents(); };
    DMImport = this;
}

TDMImport::~TDMImport()
{
    if (DMImport == this) {
        DMImport = nullptr;
        TMainDM::WrittenFromFile = nullptr;
    }
}

TMainDM *TDMImport::Main() const
{
    TMainDM *main = m_main ? m_main : ::MainDM;
    if (!main)
        throw Exception(QStringLiteral("Huvudmodulen saknas"));
    return main;
}

TKeyHelperDM &TDMImport::KeyHelper() const
{
    TKeyHelperDM *helper = m_keyHelper ? m_keyHelper : ::KeyHelperDM;
    if (!helper)
        throw Exception(QStringLiteral("Nyckelregistret saknas"));
    return *helper;
}

sql::TADOQuery &TDMImport::qArtikelUrval() const
{
    // The connection of the main data module as it is now (it is made anew
    // with the module).
    m_query->Connection = Main()->adminODBC;
    return *m_query;
}

// ---- Document keys kept across runs ----------------------------------------

namespace {

// The company the numbers belong to: its folder as the file system names it.
QString companyOf(TMainDM &main)
{
    const QString folder = TMainDM::settingText(main.InstallningarCDS, "SPCSPathSRC").trimmed();
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

} // namespace

TDocumentKeyStore &TDMImport::documentKeys()
{
    if (m_keyRun.depth > 0 && m_keyRun.store)
        return *m_keyRun.store;
    // The store belongs to the company, so that every instance importing
    // into it sees the same keys; a company folder that does not exist (no
    // company chosen yet) keeps it in the import work area.
    const QString company = documentCompany();
    const QString workArea = Main()->getWorkFolder(1, QString());
    const bool inCompany = QFileInfo(company).isDir();
    const QString folder = inCompany ? QDir(company).filePath(QStringLiteral("kvarnlink")) : workArea;
    const QString file = QDir(folder).filePath(QStringLiteral("dokumentnycklar.db"));
    if (!m_documentKeys || m_documentKeys->fileName() != file) {
        m_documentKeys = std::make_unique<TDocumentKeyStore>(file);
        // A company moved or copied to another path brings its keys along.
        if (inCompany)
            m_documentKeys->settleHome(company);
        // The text store an earlier version kept in the work area joins it once.
        m_documentKeys->takeOver(QDir(workArea).filePath(QStringLiteral("dokumentnycklar.txt")));
    }
    if (m_keyRun.depth > 0) {
        m_keyRun.store = m_documentKeys.get();
        m_keyRun.store->beginBatch();
    }
    return *m_documentKeys;
}

QString TDMImport::documentCompany()
{
    if (m_keyRun.depth == 0)
        return companyOf(*Main());
    if (m_keyRun.company.isEmpty())
        m_keyRun.company = companyOf(*Main());
    return m_keyRun.company;
}

QString TDMImport::DocumentKeyRun::finish()
{
    if (!m_outer || m_done)
        return QString();
    m_done = true;
    QString error;
    try {
        m_imp.releaseReservations();
    } catch (...) {
        error = importframe::CurrentExceptionMessage();
    }
    TDocumentKeyStore *store = m_imp.m_keyRun.store;
    m_imp.m_keyRun = {};
    if (!store)
        return error;
    try {
        store->endBatch();
    } catch (...) {
        return importframe::CurrentExceptionMessage();
    }
    return error;
}

bool TDMImport::DocumentKeyRun::kept()
{
    const QString error = finish();
    if (error.isEmpty())
        return true;
    m_imp.Progress()->reportError(error, level::Error);
    return false;
}

TDMImport::DocumentKeyRun::~DocumentKeyRun()
{
    if (!m_outer) {
        --m_imp.m_keyRun.depth;
        return;
    }
    const QString error = finish();
    if (!error.isEmpty())
        m_imp.Progress()->reportError(error, level::Error);
}

namespace {

// How long a key another live run is creating is waited for.
constexpr int kOtherRunWaitMs = 30000;
// How many records after the highest number of an interrupted write are
// looked at: the record the dead run wrote follows it closely.
constexpr int kResolveScan = 200;

// The fields that tell a record of the kind apart from another one under
// the same number (its customer or supplier); an entry's record must still
// have them.
std::vector<int> identityFields(const QString &kind)
{
    if (kind == QLatin1String("order") || kind == QLatin1String("offer") || kind == QLatin1String("invoice"))
        return {14};
    if (kind == QLatin1String("agreement"))
        return {5};
    if (kind == QLatin1String("best") || kind == QLatin1String("deliverynote"))
        return {1};
    if (kind == QLatin1String("contact"))
        return {3, 4};
    return {};
}

// And the fields that, with those, find the record an interrupted write made:
// what the file gave it (date, the customer's order number, our reference).
std::vector<int> fingerprintFields(const QString &kind)
{
    std::vector<int> fields = identityFields(kind);
    if (kind == QLatin1String("order") || kind == QLatin1String("offer") || kind == QLatin1String("invoice"))
        fields.insert(fields.end(), {8, 27, 28});
    return fields;
}

// An entry's data: name=value pairs, the values percent-encoded.
using EntryData = QList<QPair<QString, QString>>;

QString encodeData(const EntryData &data)
{
    QStringList parts;
    for (const auto &[name, value] : data)
        parts << name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
    return parts.join(QLatin1Char('&'));
}

QHash<QString, QString> decodeData(const QString &text)
{
    QHash<QString, QString> out;
    for (const QString &part : text.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq > 0)
            out.insert(part.left(eq), QUrl::fromPercentEncoding(part.mid(eq + 1).toLatin1()));
    }
    return out;
}

QString fieldText(const TAdkDataSet &head, int index)
{
    const TField *field = head.FindFieldByAdkIndex(index);
    return field ? field->AsString().trimmed() : QString();
}

// The fields of the record as the entry's data keeps them ("f14" = ...).
EntryData recordFields(const TAdkDataSet &head, const std::vector<int> &fields)
{
    EntryData data;
    for (int index : fields)
        data.append({QStringLiteral("f%1").arg(index), fieldText(head, index)});
    return data;
}

// Whether the record has every field the data kept. A field that was empty
// when it was kept is none: the ERP fills such fields on its write (a date,
// the customer's name).
bool fieldsHold(const TAdkDataSet &head, const QHash<QString, QString> &data)
{
    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        if (!it.key().startsWith(QLatin1Char('f')) || it.value().isEmpty())
            continue;
        bool ok = false;
        const int index = it.key().mid(1).toInt(&ok);
        if (ok && fieldText(head, index).compare(it.value(), Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

QString reservationId(const QString &kind, const QString &key)
{
    return kind + QLatin1Char('\t') + TDocumentKeyStore::normalKey(key);
}

} // namespace

QString TDMImport::rememberedDocument(const QString &kind, const QString &key, TAdkDataSet &head, int numberOrder)
{
    if (TDocumentKeyStore::normalKey(key).isEmpty())
        return QString();
    TDocumentKeyStore &store = documentKeys();
    const QString company = documentCompany();
    const auto order = static_cast<TAdkSortOrder>(numberOrder);
    TProgressSink &progress = *Progress();
    QDeadlineTimer patience(kOtherRunWaitMs);
    std::optional<TDocumentKeyStore::Entry> entry = store.find(company, kind, key);
    for (;;) {
        if (entry
            && (entry->state == TDocumentKeyStore::State::Written || entry->state == TDocumentKeyStore::State::Done)) {
            head.SetAdkSortOrder(order);
            if (!docrows::PositionExactly(head, entry->number)) {
                progress.reportError(
                    QStringLiteral("Nyckeln [%1] fick nummer %2 i en tidigare import, men det finns inte längre")
                        .arg(key, entry->number),
                    level::Info);
            } else if (!fieldsHold(head, decodeData(entry->data))) {
                progress.reportError(
                    QStringLiteral("Nyckeln [%1] fick nummer %2 i en tidigare import, men nummer %2 är nu ett "
                                   "annat dokument; nyckeln räknas som ny")
                        .arg(key, entry->number),
                    level::Warning);
            } else {
                progress.reportError(
                    QStringLiteral("Nyckeln [%1] fick nummer %2 i en tidigare import").arg(key, entry->number),
                    level::Detail);
                if (entry->state == TDocumentKeyStore::State::Written)
                    unfinished(kind, key, entry->number);
                return entry->number;
            }
        } else if (entry && entry->owner != store.runId() && store.ownerAlive(entry->owner)) {
            // Another run is creating it: its outcome decides.
            if (patience.hasExpired())
                throw Exception(QStringLiteral("Nyckeln [%1] skapas av en annan körning som inte blir klar").arg(key));
            Sleeper(100);
            entry = store.find(company, kind, key);
            continue;
        } else if (entry && entry->state == TDocumentKeyStore::State::Armed) {
            // A run died while it wrote the record: the ERP tells whether it went in.
            const QString number = resolveInterrupted(kind, key, head, order, decodeData(entry->data));
            if (!number.isEmpty())
                return number;
        }
        // The record is new: the key is this run's until it is written.
        head.SetAdkSortOrder(order);
        const QString highest = head.AdkNavLast(false) ? fieldText(head, 0) : QString();
        if (store.reserve(company, kind, key, encodeData({{QStringLiteral("hw"), highest}}), entry, nullptr)) {
            m_reservedKeys.insert(reservationId(kind, key), highest);
            return QString();
        }
        // Another run took or changed the key meanwhile: look at it again.
        if (patience.hasExpired())
            throw Exception(QStringLiteral("Nyckeln [%1] skapas av en annan körning som inte blir klar").arg(key));
        entry = store.find(company, kind, key);
    }
}

QString TDMImport::resolveInterrupted(const QString &kind, const QString &key, TAdkDataSet &head, TAdkSortOrder order,
                                      const QHash<QString, QString> &data)
{
    TDocumentKeyStore &store = documentKeys();
    const QString company = documentCompany();
    const auto adopt = [&](const QString &number) {
        store.update(company, kind, key, number, TDocumentKeyStore::State::Written,
                     encodeData(recordFields(head, identityFields(kind))));
        Progress()->reportError(
            QStringLiteral("Nyckeln [%1]: nummer %2 skrevs av en import som avbröts").arg(key, number), level::Warning);
        unfinished(kind, key, number);
        return number;
    };
    const auto rowsHold = [&] {
        bool ok = false;
        const int rows = data.value(QStringLiteral("rows")).toInt(&ok);
        const int index = head.GetRowCountFieldIndex();
        return !ok || index < 0 || !head.FindFieldByAdkIndex(index) || head.FieldByAdkIndex(index)->AsInteger() == rows;
    };
    head.SetAdkSortOrder(order);
    // A number the file gave the record (a register's) names it.
    const QString given = data.value(QStringLiteral("nr"));
    if (!given.isEmpty())
        return docrows::PositionExactly(head, given) && fieldsHold(head, data) ? adopt(fieldText(head, 0)) : QString();
    // Else it is among the records that came after the highest number of its
    // kind at the time, with the fields the file gave it, and no other key's.
    const QString highest = data.value(QStringLiteral("hw"));
    QStringList candidates;
    bool at = highest.isEmpty() ? head.AdkNavFirst(false) : head.AdkNavFind(highest, false, false);
    for (int seen = 0; at && seen < kResolveScan; ++seen, at = head.AdkNavNext(false)) {
        const QString number = fieldText(head, 0);
        if (!highest.isEmpty() && docrows::SameNumber(number, highest))
            continue;
        if (fieldsHold(head, data) && rowsHold())
            candidates << number;
    }
    for (const QString &number : std::as_const(candidates)) {
        if (!store.claimant(company, kind, number, key).isEmpty())
            continue;
        if (docrows::PositionExactly(head, number))
            return adopt(number);
    }
    return QString();
}

void TDMImport::armDocument(const QString &kind, const QString &key, const TAdkDataSet *head, int rows)
{
    const auto it = m_reservedKeys.constFind(reservationId(kind, key));
    if (it == m_reservedKeys.constEnd())
        return;
    EntryData data = head ? recordFields(*head, fingerprintFields(kind)) : EntryData();
    data.append({QStringLiteral("hw"), *it});
    if (rows >= 0)
        data.append({QStringLiteral("rows"), QString::number(rows)});
    const QString given = head ? fieldText(*head, 0) : QString();
    if (!given.isEmpty())
        data.append({QStringLiteral("nr"), given});
    documentKeys().update(documentCompany(), kind, key, QString(), TDocumentKeyStore::State::Armed, encodeData(data));
}

void TDMImport::rememberDocument(const QString &kind, const QString &key, const QString &number, TAdkDataSet *head,
                                 bool finished)
{
    if (TDocumentKeyStore::normalKey(key).isEmpty())
        return;
    const QString id = reservationId(kind, key);
    if (docrows::SameNumber(key, number)) {
        // The key is the number itself: the search finds it, no entry is needed.
        if (m_reservedKeys.remove(id) > 0)
            documentKeys().release(documentCompany(), kind, key, true);
        return;
    }
    documentKeys().update(documentCompany(), kind, key, number,
                          finished ? TDocumentKeyStore::State::Done : TDocumentKeyStore::State::Written,
                          head ? encodeData(recordFields(*head, identityFields(kind))) : QString());
    m_reservedKeys.remove(id);
}

void TDMImport::documentDone(const QString &kind, const QString &key)
{
    if (!TDocumentKeyStore::normalKey(key).isEmpty())
        documentKeys().finish(documentCompany(), kind, key);
}

void TDMImport::unfinished(const QString &kind, const QString &key, const QString &number)
{
    // Orders and offers finish their marks and rule from the file; of the
    // other kinds the steps after the write (a due date, a printed mark, an
    // end date) are said, for the operator to look at.
    if (kind == QLatin1String("order") || kind == QLatin1String("offer")) {
        m_unfinishedKeys.insert(reservationId(kind, key));
        return;
    }
    Progress()->reportError(
        QStringLiteral("Nummer %1 (nyckel [%2]) skrevs av en import som avbröts innan allt var klart: "
                       "kontrollera det i Visma")
            .arg(number, key),
        level::Warning);
    documentDone(kind, key);
}

bool TDMImport::takeUnfinished(const QString &kind, const QString &key)
{
    return m_unfinishedKeys.remove(reservationId(kind, key));
}

void TDMImport::RequireNumberFree(TAdkDataSet &ds, TAdkSortOrder order, const QString &number, const QString &key,
                                  const QString &word, const QString &setting)
{
    if (number.trimmed().isEmpty())
        return;
    ds.SetAdkSortOrder(order);
    if (!docrows::PositionExactly(ds, number.trimmed()))
        return;
    throw Exception(
        QStringLiteral("%1 %2 finns redan i Visma, men nyckeln [%3] hittade den inte: den hör till en annan nyckel. "
                       "Sök med %4_SQL, eller med en sorteringsordning i %4_CDX, som hittar den med nyckeln")
            .arg(word, number.trimmed(), key, setting));
}

void TDMImport::releaseReservations()
{
    // A key reserved for a record that was not written (passed over, or its
    // write refused) is free again; one whose write was cut short by the
    // process dying stays armed, and the next run resolves it.
    const QStringList ids = m_reservedKeys.keys();
    m_reservedKeys.clear();
    m_unfinishedKeys.clear();
    if (ids.isEmpty() || !m_documentKeys)
        return;
    const QString company = documentCompany();
    for (const QString &id : ids) {
        const qsizetype tab = id.indexOf(QLatin1Char('\t'));
        m_documentKeys->release(company, id.left(tab), id.mid(tab + 1));
    }
}

// ---- Loading and the imported items ------------------------------------

bool TDMImport::LoadXML(const QString &filename)
{
    bool result = true;
    // What the run says on stderr from here on concerns this file.
    SetConsoleFile(QFileInfo(filename).fileName());
    ValidCustomerKyes->EmptyDataSet();
    ValidArticleKeys->EmptyDataSet();
    ValidInvoiceKeys->EmptyDataSet();
    ValidSuppliers->EmptyDataSet();
    KeyHelper().Clear();
    m_fileItems.clear();
    // A file that fails leaves no earlier document behind: every later check
    // and import sees an empty document.
    XMLDocument1.clear();
    try {
        XMLDocument1.load(filename);
    } catch (...) {
        XMLDocument1.clear();
        Progress()->reportError(
            QStringLiteral("Fel vid inläsning av XML-fil: ") + importframe::CurrentExceptionMessage(), level::Error);
        result = false;
    }
    if (result && !knownSections())
        result = false;
    return result;
}

bool TDMImport::knownSections()
{
    // The sections of every kind the import knows (the export writes the same).
    static const QSet<QString> known{
        QStringLiteral("agreements"), QStringLiteral("articles"),         QStringLiteral("aux"),
        QStringLiteral("bests"),      QStringLiteral("contacts"),         QStringLiteral("customerpayments"),
        QStringLiteral("customers"),  QStringLiteral("deliverynotes"),    QStringLiteral("inventory"),
        QStringLiteral("invoices"),   QStringLiteral("manualDeliveryIn"), QStringLiteral("manualDeliveryOut"),
        QStringLiteral("offers"),     QStringLiteral("orders"),           QStringLiteral("pricelists"),
        QStringLiteral("projects"),   QStringLiteral("purchaseprices"),   QStringLiteral("supplierinvoices"),
        QStringLiteral("suppliers"),
    };
    // Sections an export writes that hold nothing to import (the company, the
    // account plan ...): passed over with a word.
    static const QSet<QString> exportOnly{QStringLiteral("companydata"), QStringLiteral("parcels"),
                                          QStringLiteral("accounts"), QStringLiteral("profitcentres")};
    const xml::XmlNode root = XMLDocument1.documentElement();
    if (root.isNull())
        return true;
    QStringList unknown;
    bool any = false;
    importframe::ForEachChild(root, [&](const xml::XmlNode &child, int) {
        const QString name = child.nodeName();
        bool records = false;
        importframe::ForEachChild(child, [&](const xml::XmlNode &, int) { return !(records = true); });
        if (known.contains(name))
            any = true;
        else if (exportOnly.contains(name) && records)
            Progress()->reportError(QStringLiteral("Sektionen <%1> läses inte av importen").arg(name), level::Info);
        else if (records)
            unknown << EscapeControlChars(name);
        return true;
    });
    // A section the import does not know would be passed over without a
    // word: the file is faulty, and nothing of it is written.
    for (const QString &name : std::as_const(unknown))
        Progress()->reportError(QStringLiteral("Okänd sektion <%1> i filen, den kan inte importeras").arg(name),
                                level::Error);
    if (!any && unknown.isEmpty())
        Progress()->reportError(QStringLiteral("Filen innehåller ingen sektion att importera"), level::Error);
    return any && unknown.isEmpty();
}

void TDMImport::AddImportedItem(const QString &str)
{
    ImportedItems->Append();
    ImportedItems->FieldByName(QStringLiteral("item"))->SetAsString(str);
    ImportedItems->Post();
    m_fileItems << str;
}

QStringList TDMImport::getImportedItems() const
{
    QStringList out;
    const int col = ImportedItems->FieldByName(QStringLiteral("item"))->Index();
    for (int r = 0; r < ImportedItems->RecordCount(); ++r)
        out << ImportedItems->TextAtRow(r, col);
    return out;
}

void TDMImport::clearImportedItems(const QString &) { ImportedItems->EmptyDataSet(); }

void TDMImport::FindFiles(const QString &mask, QStringList &files, int IMPORT_EXPORT, const QString &directory)
{
    files.clear();
    QString folder;
    if (!directory.isEmpty()) {
        folder = directory;
    } else {
        if (IMPORT_EXPORT == -1)
            throw Exception(
                QStringLiteral("FindFiles:: Angav standardmapp, men har ej angivet varken import eller export"));
        folder = Main()->getWorkFolder(IMPORT_EXPORT, QStringLiteral("obehandlade"));
    }
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    Progress()->reportError(QStringLiteral("Använder path: ") + EscapeControlChars(folder), level::Info);
    // Only regular files feed a run: a link, FIFO or device is left, and so
    // is a file that is still being written (its size or change time moved
    // during the settle time).
    const win::FileListing listing = win::listRegularFiles(folder, mask);
    // A folder that cannot be listed is an error of the run, not "no
    // files"; only the import area's own folder may be missing (not made yet).
    if (!listing.error.isEmpty() && !(listing.missing && directory.isEmpty()))
        Progress()->reportError(listing.error, level::Error);
    for (const win::SkippedEntry &entry : listing.skipped)
        Progress()->reportError(win::skippedText(folder, entry), level::Warning);
    QStringList paths;
    for (const QString &name : listing.names)
        paths << folder + name;
    QStringList changing;
    files = win::settledFiles(paths, FindFilesSettleMs, &changing, Sleeper);
    for (const QString &path : std::as_const(changing))
        Progress()->reportError(
            QStringLiteral("Filen %1 lämnas kvar: den ändras fortfarande").arg(win::escapedName(path)), level::Warning);
    // A file that an earlier run processed but could not move away is
    // never offered again.
    if (TMainDM *main = m_main ? m_main : ::MainDM)
        files = main->SettleJournal(IMPORT_EXPORT == 0 ? 0 : 1, files);
}

// ---- Services of the kinds ---------------------------------------------

void TDMImport::AddVismaKeyAttribute(const QString &value, const xml::XmlNode &node)
{
    xml::XmlNode attr = XMLDocument1.createAttribute(QStringLiteral("vismakey"));
    attr.setText(value);
    xml::XmlNode(node).appendChild(attr);
}

QString TDMImport::GetOrderDocumentKey(const xml::XmlNode &head)
{
    const xml::XmlNode number = head.firstChildElement(QStringLiteral("OOI_HEAD_DOCUMENT_NUMBER"));
    if (!number.isNull())
        return number.text().trimmed();
    return head.attribute(QStringLiteral("key")).trimmed();
}

void TDMImport::WaitProcessingMessages(int total, int step)
{
    if (total <= 0)
        return;
    if (step <= 0)
        step = total;
    // Events handled meanwhile cannot start a run inside this one.
    TRunGuard::Scope guard(QStringLiteral("import"));
    int remaining = total;
    while (remaining > 0) {
        if (remaining - step <= 0) {
            Sleeper(remaining);
            break;
        }
        Sleeper(step);
        remaining -= step;
        ProcessMessages();
    }
}

void TDMImport::StoreVismaKeyValue(TClientDataSet &table, const QString &key, const QString &value,
                                   const QString &keyType)
{
    keytable::StoreVismaKeyValue(table, key, value, keyType);
}

bool TDMImport::TextToNumber(const QString &text, double &value)
{
    // A plain decimal number: sign, digits with one '.', an exponent; no
    // blanks, no thousands separators, no "inf" or "nan".
    static const QRegularExpression plain(
        QStringLiteral("\\A[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
    if (!plain.match(text).hasMatch())
        return false;
    bool ok = false;
    const double v = QLocale::c().toDouble(text, &ok);
    if (!ok)
        return false;
    value = v;
    return true;
}

bool TDMImport::IsNumberText(const QString &text)
{
    double v = 0;
    return TextToNumber(text, v);
}

QList<TConstantsTable::Row> TDMImport::ConstRows(const QString &table) const { return Main()->constRows(table); }

void TDMImport::MapNode(const QString &table, const xml::XmlNode &source, TAdkDataSet &target,
                        const importframe::TMapOptions &options)
{
    struct FilterOff {
        TClientDataSet *constants;
        ~FilterOff()
        {
            if (constants)
                constants->SetFiltered(false);
        }
    } off{Main()->CDSTables};
    importframe::MapElement(ConstRows(table), source, target, options);
}
