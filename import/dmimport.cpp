#include "import/dmimport.h"

#include "app/maindm.h"
#include "app/runguard.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "foundation/log4u.h"
#include "foundation/textutil.h"
#include "import/documentkeydata.h"
#include "import/documentkeystore.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/ledger/intentledger.h"
#include "platform/sql/adoquery.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QUrl>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QThread>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <sys/stat.h>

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
    // Nothing is written before what a dead run left open is settled.
    importframe::BeforeDocuments = [this] { settleOpenIntents(); };
    // A key a document reserved and did not write is not held past it.
    importframe::AfterDocument = [this] { flushDocumentKeys(true); };
    Sleeper = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    ProcessMessages = [] { QCoreApplication::processEvents(); };
    DMImport = this;
}

TDMImport::~TDMImport()
{
    if (DMImport == this) {
        DMImport = nullptr;
        TMainDM::WrittenFromFile = nullptr;
        importframe::BeforeDocuments = nullptr;
        importframe::AfterDocument = nullptr;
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
// Named once a run: later calls of the run take that name while the folder
// and the named path are still the same directory (a stat each, where the
// name costs a lookup of each part of the path). isDir: whether it is a
// folder, from that same stat.
QString companyOf(TMainDM &main, bool *isDir = nullptr)
{
    const QString folder = settingText(main.InstallningarCDS, "SPCSPathSRC", Missing::Default{}).trimmed();
    struct Named {
        QString folder, canonical;
        quint64 run = 0;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    static Named last;
    auto identity = [](const QString &path, dev_t &dev, ino_t &ino) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        dev = st.st_dev;
        ino = st.st_ino;
        return true;
    };
    dev_t dev = 0, atDev = 0;
    ino_t ino = 0, atIno = 0;
    const bool folderIsDir = !folder.isEmpty() && identity(folder, dev, ino);
    if (isDir)
        *isDir = folderIsDir;
    if (folderIsDir && last.run == IntentLedger::runNumber() && last.folder == folder && last.dev == dev && last.ino == ino
        && (last.canonical == folder || (identity(last.canonical, atDev, atIno) && atDev == dev && atIno == ino)))
        return last.canonical;
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty()) {
        const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        if (isDir && folder.isEmpty())
            *isDir = QFileInfo(absolute).isDir();
        return absolute;
    }
    if (folderIsDir)
        last = {folder, canonical, IntentLedger::runNumber(), dev, ino};
    return canonical;
}

} // namespace

QString TDMImport::documentKeysFile(bool *inCompany, QString *company)
{
    // The store belongs to the company, so that every instance importing
    // into it sees the same keys; a company folder that does not exist (no
    // company chosen yet) keeps it in the import work area.
    // Within a run of keys it is the same store throughout, as the company is.
    if (m_keyRun.depth > 0 && !m_keyRun.keysFile.isEmpty()) {
        if (inCompany)
            *inCompany = m_keyRun.keysInCompany;
        if (company)
            *company = documentCompany();
        return m_keyRun.keysFile;
    }
    bool in = false;
    const QString named = documentCompany(&in);
    if (inCompany)
        *inCompany = in;
    if (company)
        *company = named;
    const QString folder =
        in ? QDir(named).filePath(QStringLiteral("kvarnlink")) : Main()->getWorkFolder(1, QString());
    const QString file = QDir(folder).filePath(QStringLiteral("dokumentnycklar.db"));
    if (m_keyRun.depth > 0) {
        m_keyRun.keysFile = file;
        m_keyRun.keysInCompany = in;
    }
    return file;
}

bool TDMImport::documentKeysPresent()
{
    if (m_keyRun.depth > 0 && m_keyRun.store)
        return m_keyRun.store->present();
    const QString file = documentKeysFile(nullptr);
    if (m_documentKeys && m_documentKeys->fileName() == file)
        return m_documentKeys->present();
    return TDocumentKeyStore(file).present();
}

TDocumentKeyStore *TDMImport::presentDocumentKeys(QString *company)
{
    if (m_keyRun.depth > 0 && m_keyRun.store) {
        if (company)
            *company = documentCompany();
        return m_keyRun.store->present() ? m_keyRun.store : nullptr;
    }
    bool inCompany = false;
    QString named;
    const QString file = documentKeysFile(&inCompany, &named);
    const bool present = m_documentKeys && m_documentKeys->fileName() == file ? m_documentKeys->present()
                                                                              : TDocumentKeyStore(file).present();
    if (!present)
        return nullptr;
    if (company)
        *company = named;
    return &documentKeysAt(file, inCompany, named);
}

TDocumentKeyStore &TDMImport::documentKeys()
{
    if (m_keyRun.depth > 0 && m_keyRun.store)
        return *m_keyRun.store;
    bool inCompany = false;
    QString company;
    const QString file = documentKeysFile(&inCompany, &company);
    return documentKeysAt(file, inCompany, company);
}

TDocumentKeyStore &TDMImport::documentKeysAt(const QString &file, bool inCompany, const QString &company)
{
    if (!m_documentKeys || m_documentKeys->fileName() != file) {
        m_documentKeys = std::make_unique<TDocumentKeyStore>(file);
        // A company moved or copied to another path brings its keys along.
        if (inCompany)
            m_documentKeys->settleHome(company);
        // The text store an earlier version kept in the work area joins it once.
        m_documentKeys->takeOver(
            QDir(Main()->getWorkFolder(1, QString())).filePath(QStringLiteral("dokumentnycklar.txt")));
    }
    if (m_keyRun.depth > 0) {
        m_keyRun.store = m_documentKeys.get();
        m_keyRun.store->beginBatch();
    }
    return *m_documentKeys;
}

void TDMImport::flushDocumentKeys(bool reservationOnly)
{
    TDocumentKeyStore *store = m_keyRun.depth > 0 && m_keyRun.store ? m_keyRun.store : m_documentKeys.get();
    if (store && reservationOnly)
        store->closeReservation();
    else if (store)
        store->flush();
}

QString TDMImport::documentCompany(bool *isDir)
{
    if (m_keyRun.depth == 0)
        return companyOf(*Main(), isDir);
    if (m_keyRun.company.isEmpty())
        m_keyRun.company = companyOf(*Main(), isDir);
    else if (isDir)
        *isDir = QFileInfo(m_keyRun.company).isDir();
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
// The numbers the ERP gave after an interrupted write follow one another
// above the highest number of the kind then; a gap of this many numbers
// ends them.
constexpr int kProbeGap = 32;
constexpr int kProbeMax = 5000;
// The row fields an interrupted write is recognised by: article, quantity,
// price and text (one layout for the rows of every document).
constexpr int kRowEvidence[] = {0, 2, 6, 14};

using keydata::EntryData;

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

QString fieldText(const TAdkDataSet &head, int index)
{
    const TField *field = head.FindFieldByAdkIndex(index);
    return field ? field->AsString().trimmed() : QString();
}

// A value as the evidence keeps it: the same text in every locale a run may have.
QString evidenceText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float: {
        // A whole number below 10^15 prints as its digits in that form (a
        // quantity, mostly): made as an integer, which costs far less.
        const double d = v.toDouble();
        if (d == std::floor(d) && std::fabs(d) < 1e15 && !(d == 0 && std::signbit(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return QString::number(v.toLongLong());
    default: return v.toString().trimmed();
    }
}

QString fieldEvidence(const TAdkDataSet &head, int index)
{
    const TField *field = head.FindFieldByAdkIndex(index);
    return field ? evidenceText(field->Value()) : QString();
}

// The number the record has, when the file gave it one (the ERP numbers
// the others).
QString givenNumber(const TAdkDataSet &head)
{
    const QString number = fieldEvidence(head, 0);
    return number == QLatin1String("0") ? QString() : number;
}

// The name a row's evidence field has in the data ("r3.14"), made once.
const QString &rowFieldName(int row, std::size_t field)
{
    static std::vector<std::array<QString, std::size(kRowEvidence)>> names;
    while (names.size() <= std::size_t(row)) {
        std::array<QString, std::size(kRowEvidence)> next;
        for (std::size_t i = 0; i < next.size(); ++i)
            next[i] = QLatin1Char('r') + QString::number(names.size()) + QLatin1Char('.')
                + QString::number(kRowEvidence[i]);
        names.push_back(std::move(next));
    }
    return names[std::size_t(row)][field];
}

// The name a head field has in the data ("h27"), made once.
const QString &headFieldName(int index)
{
    static std::vector<QString> names;
    while (names.size() <= std::size_t(index))
        names.push_back(QLatin1Char('h') + QString::number(names.size()));
    return names[std::size_t(index)];
}

// The rows' article, quantity, price and text as far as they are given
// (a zero or an empty text is what the ERP may fill itself).
void addRows(EntryData &data, const TAdkDataSet &rows)
{
    const int count = rows.RecordCount();
    data.append({QStringLiteral("rows"), QString::number(count)});
    const TField *fields[std::size(kRowEvidence)];
    for (std::size_t i = 0; i < std::size(kRowEvidence); ++i)
        fields[i] = rows.FindFieldByAdkIndex(kRowEvidence[i]);
    for (int r = 0; r < count; ++r) {
        for (std::size_t i = 0; i < std::size(kRowEvidence); ++i) {
            const QString text = fields[i] ? evidenceText(rows.ValueAtRow(r, fields[i]->Index())) : QString();
            if (!text.isEmpty() && text != QLatin1String("0"))
                data.append({rowFieldName(r, i), text});
        }
    }
}

// The name a record field has in the data ("f14"): those of the identity
// fields made once.
QString recordFieldName(int index)
{
    static const std::array<QString, 16> names = [] {
        std::array<QString, 16> out;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = QLatin1Char('f') + QString::number(i);
        return out;
    }();
    return index >= 0 && std::size_t(index) < names.size() ? names[std::size_t(index)]
                                                             : QLatin1Char('f') + QString::number(index);
}

// The fields of the record as the entry's data keeps them ("f14" = ...).
EntryData recordFields(const TAdkDataSet &head, const std::vector<int> &fields)
{
    EntryData data;
    data.reserve(qsizetype(fields.size()));
    for (int index : fields)
        data.append({recordFieldName(index), fieldText(head, index)});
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

// Whether the record the head holds (with its rows) is what the intent
// named: every head field and every row the file gave.
bool evidenceHolds(const TAdkDataSet &head, const keydata::Evidence &e)
{
    for (const auto &[index, text] : e.head) {
        if (fieldEvidence(head, index).compare(text, Qt::CaseInsensitive) != 0)
            return false;
    }
    if (e.rows < 0)
        return true;
    const TAdkDataSet *rows = head.ChildTable();
    if (!rows || rows->RecordCount() != e.rows)
        return false;
    for (int r = 0; r < e.rows; ++r) {
        for (int index : kRowEvidence) {
            const TField *field = rows->FindFieldByAdkIndex(index);
            QString kept;
            for (const auto &[i, text] : e.rowFields[r])
                if (i == index)
                    kept = text;
            if (kept.isEmpty())
                continue;
            const QString now = field ? evidenceText(rows->ValueAtRow(r, field->Index())) : QString();
            if (now.compare(kept, Qt::CaseInsensitive) != 0)
                return false;
        }
    }
    return true;
}

QString reservationId(const QString &kind, const QString &key)
{
    // A record's steps ask for its id one after the other: the last one is kept.
    thread_local struct {
        QString kind, key, id;
    } last;
    if (key == last.key && kind == last.kind && !last.id.isEmpty())
        return last.id;
    QString id = kind + QLatin1Char('\t') + TDocumentKeyStore::normalKey(key);
    last = {kind, key, id};
    return id;
}

} // namespace

qint64 TDMImport::highestNumber(const QString &kind, TAdkDataSet &head, TAdkSortOrder order)
{
    head.SetAdkSortOrder(order);
    const TField *number = head.FindFieldByAdkIndex(0);
    if (number && number->IsNumeric()) {
        // A document's number is one above the highest of its kind. Read
        // once from the last record, then raised by each number the ERP
        // gives this process, it holds while no record lies above it.
        const QString id = highestId(kind);
        const auto known = m_highestDocuments.constFind(id);
        TAdkChangeCount now;
        if (known != m_highestDocuments.constEnd() && (m_highestChecked == id || highestHolds(id, head, &now)))
            return known->number;
        const qint64 top = head.AdkNavLast(false) ? qint64(head.FieldByAdkIndex(0)->AsFloat()) : 0;
        m_highestDocuments.insert(id, {top, now, {}});
        return top;
    }
    // A register's new number is one above its highest number made of
    // digits only, which the text order does not put last: found once a run
    // among the numbers that begin with a digit, then followed upwards.
    auto it = m_highestNumbers.find(kind);
    if (it == m_highestNumbers.end()) {
        qint64 top = 0;
        for (bool at = head.AdkNavFind(QStringLiteral("0"), false, false); at; at = head.AdkNavNext(false)) {
            const QString text = fieldText(head, 0);
            if (text.isEmpty() || !text.front().isDigit())
                break;
            top = std::max(top, keydata::digitsNumber(text));
        }
        it = m_highestNumbers.insert(kind, top);
    }
    while (docrows::PositionExactly(head, QString::number(*it + 1)))
        ++*it;
    return *it;
}

QString TDMImport::highestId(const QString &kind)
{
    // Asked several times a record, mostly for one company and kind.
    thread_local QString lastCompany, lastKind, lastId;
    const QString company = documentCompany();
    if (company != lastCompany || kind != lastKind) {
        lastId = company + QLatin1Char('\t') + kind;
        lastCompany = company;
        lastKind = kind;
    }
    return lastId;
}

bool TDMImport::highestHolds(const QString &id, TAdkDataSet &head, TAdkChangeCount *now)
{
    // The table's change count, read before the search: what the search
    // tells holds while the count stays (no write of this process to the
    // table, none of any other to the company). Unchanged since the number
    // was last known to be the highest, it still is, with no search.
    HighestDocument &known = m_highestDocuments[id];
    const bool counted = readCount(id, head.GetAdkTableIndex(atIngen), *now);
    m_lastCount = counted ? LastCount{id, *now} : LastCount{};
    if (counted && known.seen == *now)
        return true;
    if (head.AdkNavFind(QString::number(known.number + 1), false, false)) {
        *now = {};
        return false;
    }
    known.seen = counted ? *now : TAdkChangeCount{};
    return true;
}

bool TDMImport::readCount(const QString &id, int table, TAdkChangeCount &now)
{
    if (!AdkChangeCount(table, now))
        return false;
    const auto known = m_highestDocuments.find(id);
    if (known == m_highestDocuments.end())
        return true;
    // One more than just before this process's last write: that write was
    // the only change in between, and its number (taken into `number`
    // since) is the highest. Any other count leaves the proof unmade.
    if (known->written.count >= 0 && now.connection == known->written.connection
        && now.count == known->written.count + 1)
        known->seen = now;
    known->written = {};
    return true;
}

bool TDMImport::keyAboveHighest(const QString &kind, const QString &key, TAdkDataSet &head, TAdkSortOrder order)
{
    const QString id = highestId(kind);
    const auto known = m_highestDocuments.constFind(id);
    bool number = false;
    const qint64 n = key.trimmed().toLongLong(&number);
    if (known == m_highestDocuments.constEnd() || !number || n <= known->number)
        return false;
    head.SetAdkSortOrder(order);
    const TField *field = head.FindFieldByAdkIndex(0);
    TAdkChangeCount now;
    if (!field || !field->IsNumeric() || !highestHolds(id, head, &now))
        return false;
    m_highestChecked = id;
    return true;
}

QString TDMImport::rememberedDocument(const QString &kind, const QString &key, TAdkDataSet &head, int numberOrder)
{
    // What a search of the caller found of the highest number holds for
    // this call only.
    const auto checked = qScopeGuard([this] { m_highestChecked.clear(); });
    if (TDocumentKeyStore::normalKey(key).isEmpty())
        return QString();
    TDocumentKeyStore &store = documentKeys();
    const QString company = documentCompany();
    const auto order = static_cast<TAdkSortOrder>(numberOrder);
    TProgressSink &progress = *Progress();
    // A key a damaged journal may have moved on is the operator's to settle.
    const auto undamaged = [&] {
        if (const QString why = store.damaged(company, kind, key); !why.isEmpty())
            throw Exception(why);
    };
    undamaged();
    // The keys of the section's next records are reserved together (one
    // commit for all), before the first of them is looked at.
    claimUpcoming(kind);
    if (store.takeClaim(company, kind, key)) {
        m_reservedKeys.insert(reservationId(kind, key), QString::number(highestNumber(kind, head, order)));
        return QString();
    }
    QDeadlineTimer patience(kOtherRunWaitMs);
    // Most keys are new: the first pass reserves at once, and the
    // reservation itself tells whether the key has an entry (one
    // transaction a new key); that entry is then looked at below.
    std::optional<TDocumentKeyStore::Entry> entry;
    for (;;) {
        // find() may have read a dead run's journal just now.
        undamaged();
        if (entry
            && (entry->state == TDocumentKeyStore::State::Written || entry->state == TDocumentKeyStore::State::Done)) {
            head.SetAdkSortOrder(order);
            if (!docrows::PositionExactly(head, entry->number)) {
                progress.reportError(
                    QStringLiteral("Nyckeln [%1] fick nummer %2 i en tidigare import, men det finns inte längre")
                        .arg(key, entry->number),
                    level::Info);
            } else if (!fieldsHold(head, keydata::decode(entry->data))) {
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
                    unfinished(kind, key, entry->number, entry->data);
                return entry->number;
            }
        } else if (entry && entry->owner != store.runId() && store.ownerAlive(entry->owner)) {
            // Another run is creating it: its outcome decides. What this
            // run holds is committed first, so that the other one can go on.
            store.flush();
            if (patience.hasExpired())
                throw Exception(QStringLiteral("Nyckeln [%1] skapas av en annan körning som inte blir klar").arg(key));
            Sleeper(100);
            entry = store.find(company, kind, key);
            continue;
        } else if (entry && entry->state == TDocumentKeyStore::State::Armed) {
            // A run died while it wrote the record: the ERP tells whether it went in.
            bool later = false;
            const QString undecided = settleIntent(kind, key, *entry, head, order, &later);
            if (!undecided.isEmpty())
                throw Exception(undecided);
            if (later) {
                store.flush();
                if (patience.hasExpired())
                    throw Exception(
                        QStringLiteral("Nyckeln [%1] väntar på en annan körning som inte blir klar").arg(key));
                Sleeper(100);
            }
            entry = store.find(company, kind, key);
            continue;
        }
        // The record is new: the key is this run's until it is written.
        const QString highest = QString::number(highestNumber(kind, head, order));
        if (store.reserve(company, kind, key, QString(), entry, nullptr)) {
            m_reservedKeys.insert(reservationId(kind, key), highest);
            return QString();
        }
        // The key has an entry, or another run took or changed it
        // meanwhile: look at it (again).
        if (patience.hasExpired())
            throw Exception(QStringLiteral("Nyckeln [%1] skapas av en annan körning som inte blir klar").arg(key));
        entry = store.find(company, kind, key);
    }
}

void TDMImport::claimUpcoming(const QString &kind, const QHash<QString, QString> &armed)
{
    if (m_keyRun.depth == 0 || !m_upcoming.keys || m_upcoming.kind != kind)
        return;
    const QStringList keys = m_upcoming.keys();
    m_upcoming = {};
    documentKeys().claim(documentCompany(), kind, keys, armed);
}

QString TDMImport::settleIntent(const QString &kind, const QString &key, const TDocumentKeyStore::Entry &entry,
                                TAdkDataSet &head, TAdkSortOrder order, bool *later)
{
    TDocumentKeyStore &store = documentKeys();
    const QString company = documentCompany();
    const keydata::Evidence e = keydata::evidence(keydata::decode(entry.data));
    QStringList found;
    bool decided = e.current;
    if (decided) {
        head.SetAdkSortOrder(order);
        // The record counts as the key's only with everything the file gave
        // it, and no other key's.
        const auto fits = [&] {
            return evidenceHolds(head, e) && store.claimant(company, kind, fieldText(head, 0), key).isEmpty();
        };
        if (!e.given.isEmpty()) {
            // The number the file gave names the record.
            if (docrows::PositionExactly(head, e.given) && fits())
                found << fieldText(head, 0);
        } else {
            // Else it is among the numbers the ERP gave since the intent.
            qint64 n = std::max<qint64>(e.highest, 0);
            for (int miss = 0, probes = 0; miss < kProbeGap && probes < kProbeMax; ++probes) {
                if (!docrows::PositionExactly(head, QString::number(++n))) {
                    ++miss;
                    continue;
                }
                miss = 0;
                if (fits())
                    found << fieldText(head, 0);
            }
        }
    }
    // A live run that creates records of the kind may have written one of
    // these without its key in the store yet: decided once it is done.
    if (decided && !found.isEmpty() && store.othersOpen(company, kind, entry.owner)) {
        if (later)
            *later = true;
        return QString();
    }
    if (decided && found.size() == 1) {
        docrows::PositionExactly(head, found.front());
        store.update(company, kind, key, found.front(), TDocumentKeyStore::State::Written,
                     keydata::encode(recordFields(head, identityFields(kind))));
        Progress()->reportError(
            QStringLiteral("Nyckeln [%1]: nummer %2 skrevs av en import som avbröts").arg(key, found.front()),
            level::Warning);
        return QString();
    }
    if (decided && found.isEmpty()) {
        // Not in the ERP: the record is made when its file comes.
        if (store.drop(company, kind, key, entry))
            Progress()->reportError(
                QStringLiteral("Nyckeln [%1]: en import som avbröts hann inte skriva den; den skapas när filen kommer")
                    .arg(key),
                level::Detail);
        return QString();
    }
    const QString why = decided
        ? QStringLiteral("nummer %1 stämmer alla med det filen gav").arg(found.join(QStringLiteral(", ")))
        : QStringLiteral("importen som avbröts sparade för lite om den för att avgöra det");
    return QStringLiteral("Nyckeln [%1]: det går inte att avgöra om en import som avbröts skrev den (%2). "
                          "Kontrollera i Visma och skriv in numret eller ta bort nyckeln i %3; filen lämnas")
        .arg(key, why, store.fileName());
}

void TDMImport::settleOpenIntents()
{
    // Only a store that exists can hold what a dead run left. The store
    // and the company are named once for the whole settle.
    QString company;
    TDocumentKeyStore *present = presentDocumentKeys(&company);
    if (!present)
        return;
    TDocumentKeyStore &store = *present;
    // Nothing was left open when this run last looked, and nobody has
    // written to the store since (a file's next section, the next file).
    if (store.nothingOpenSince(company))
        return;
    TMainDM *m = Main();
    const struct {
        const char *kind;
        TAdkDataSet *head;
        TAdkSortOrder order;
    } homes[] = {
        {"order", m->AdkOrder, asOrderNr},         {"offer", m->AdkOffert, asOffertNr},
        {"invoice", m->ADKFakturor, asFakturaNr},  {"agreement", m->AdkAvtal, asAvtalnr},
        {"best", m->ADKBest, asBestallningNr},     {"deliverynote", m->AdkInkFs, asInkommandefoljesedelNr},
        {"contact", m->ADKKontakter, asKontaktID}, {"customer", m->AdkKunder, asKundnr},
        {"supplier", m->ADKLeverantorer, asLevNr}, {"article", m->ADKArtiklar, asArtikelnr},
    };
    const QList<TDocumentKeyStore::OpenEntry> entries = store.openEntries(company);
    // A damaged journal's keys wait for the operator, who is told how
    // (once a file).
    for (const QString &damage : store.damagedJournals()) {
        if (!m_damageSaid.contains(damage)) {
            m_damageSaid.insert(damage);
            Progress()->reportError(damage, level::Error);
        }
    }
    // A live run's entries are its own: it is looked for once, not at each
    // of the many entries a long import holds open.
    QSet<QString> live{store.runId()};
    for (const TDocumentKeyStore::OpenEntry &open : entries) {
        if (live.contains(open.entry.owner) || !store.damaged(company, open.kind, open.key).isEmpty())
            continue;
        if (store.ownerAlive(open.entry.owner)) {
            live.insert(open.entry.owner);
            continue;
        }
        if (open.entry.state == TDocumentKeyStore::State::Reserved) {
            // Nothing was written for a reservation.
            store.drop(company, open.kind, open.key, open.entry);
            continue;
        }
        for (const auto &home : homes) {
            if (open.kind != QLatin1String(home.kind) || !home.head)
                continue;
            bool later = false;
            const QString undecided = settleIntent(open.kind, open.key, open.entry, *home.head, home.order, &later);
            if (!undecided.isEmpty())
                Progress()->reportError(undecided, level::Error);
        }
    }
}

EntryData TDMImport::armedData(const QString &highest, const TAdkDataSet *head, const TAdkDataSet *rows)
{
    // Everything the file gave the record, so that the next run tells it
    // from any other record if this one dies during the write.
    EntryData data{{QStringLiteral("v"), QStringLiteral("2")}, {QStringLiteral("hw"), highest}};
    const std::vector<int> mapped = head ? importframe::MappedFields(*head) : std::vector<int>();
    data.reserve(4 + qsizetype(mapped.size()) + (rows ? rows->RecordCount() * qsizetype(std::size(kRowEvidence)) : 0));
    if (head) {
        const QString given = givenNumber(*head);
        if (!given.isEmpty())
            data.append({QStringLiteral("nr"), given});
        // A field the file left empty is none: the ERP fills such a field
        // itself (the customer's name, a date).
        for (int index : mapped) {
            const QString text = index == 0 ? QString() : fieldEvidence(*head, index);
            if (!text.isEmpty())
                data.append({headFieldName(index), text});
        }
    }
    if (rows)
        addRows(data, *rows);
    return data;
}

void TDMImport::armDocument(const QString &kind, const QString &key, const TAdkDataSet *head, const TAdkDataSet *rows)
{
    const QString id = reservationId(kind, key);
    const auto it = m_reservedKeys.constFind(id);
    if (it == m_reservedKeys.constEnd())
        return;
    // An intent recorded ahead (with the highest number before its batch,
    // which still bounds this record's number from below) holds when the
    // record is mapped as it was then: it is durable already.
    const std::optional<Prearmed> ahead =
        m_prearmed.contains(id) ? std::optional<Prearmed>(m_prearmed.take(id)) : std::nullopt;
    // A record given the very mapping the intent was made from is the intent's.
    if (ahead && ahead->mappedAgain)
        return;
    const EntryData data = armedData(ahead ? ahead->highest : *it, head, rows);
    if (ahead && ahead->data == data)
        return;
    documentKeys().update(documentCompany(), kind, key, QString(), TDocumentKeyStore::State::Armed,
                          keydata::encode(data));
}

void TDMImport::writeArmed(const QString &kind, const QString &key, const TAdkDataSet *head, const TAdkDataSet *rows,
                           const std::function<void()> &write)
{
    armDocument(kind, key, head, rows);
    // The table's change count before the write; the next read of it that
    // finds one more proves the new record has the highest number (the ERP
    // gives the next one in the write's transaction, and nothing else was
    // written since).
    m_lastWrite = {};
    const QString documentId = highestId(kind);
    const int table = head ? head->GetAdkTableIndex(atIngen) : -1;
    // The count the record's look at the highest number read serves: one
    // more at the next look means no other write since this one.
    TAdkChangeCount before = m_lastCount.id == documentId ? m_lastCount.count : TAdkChangeCount{};
    m_lastCount = {};
    const bool counted = before.count >= 0 || (head && readCount(documentId, table, before));
    try {
        // No write before its intent is durable.
        if (m_reservedKeys.contains(reservationId(kind, key)))
            documentKeys().syncIntents();
        write();
        if (head && counted)
            m_lastWrite = {documentId, before};
    } catch (...) {
        // The ERP refused the write: nothing of it is there, and the key is free again.
        const QString id = reservationId(kind, key);
        if (m_reservedKeys.remove(id) > 0) {
            try {
                documentKeys().release(documentCompany(), kind, key, TDocumentKeyStore::Release::Refused);
            } catch (...) {
                Progress()->reportError(importframe::CurrentExceptionMessage(), level::Error);
            }
        }
        throw;
    }
}

void TDMImport::rememberDocument(const QString &kind, const QString &key, const QString &number, TAdkDataSet *head,
                                 bool finished)
{
    // A number the ERP gave is the highest of its kind now.
    auto highest = m_highestNumbers.find(kind);
    if (highest != m_highestNumbers.end())
        *highest = std::max(*highest, keydata::digitsNumber(number));
    const QString documentId = highestId(kind);
    auto document = m_highestDocuments.find(documentId);
    if (document != m_highestDocuments.end()) {
        const qint64 given = keydata::digitsNumber(number);
        document->written = given >= document->number && m_lastWrite.id == documentId ? m_lastWrite.count
                                                                                     : TAdkChangeCount{};
        document->number = std::max(document->number, given);
    }
    m_lastWrite = {};
    if (TDocumentKeyStore::normalKey(key).isEmpty())
        return;
    const QString id = reservationId(kind, key);
    if (docrows::SameNumber(key, number)) {
        // The key is the number itself: the search finds it, no entry is needed.
        if (m_reservedKeys.remove(id) > 0)
            documentKeys().release(documentCompany(), kind, key, TDocumentKeyStore::Release::Written);
        return;
    }
    documentKeys().update(documentCompany(), kind, key, number,
                          finished ? TDocumentKeyStore::State::Done : TDocumentKeyStore::State::Written,
                          head ? keydata::encode(recordFields(*head, identityFields(kind))) : QString());
    m_reservedKeys.remove(id);
}

void TDMImport::documentDone(const QString &kind, const QString &key)
{
    const bool ruleRan = std::exchange(m_ruleRan, false);
    if (TDocumentKeyStore::normalKey(key).isEmpty())
        return;
    documentKeys().finish(documentCompany(), kind, key);
    // A rule that ran is known done from now on: a run that dies before the
    // batch's next commit would otherwise leave it undecided.
    if (ruleRan)
        documentKeys().flush();
}

void TDMImport::stepStarting(const QString &kind, const QString &key, const QString &number, const TAdkDataSet &head,
                             const QString &rule)
{
    if (TDocumentKeyStore::normalKey(key).isEmpty() || docrows::SameNumber(key, number))
        return;
    TDocumentKeyStore &store = documentKeys();
    EntryData data = recordFields(head, identityFields(kind));
    data.append({QStringLiteral("rule"), rule});
    store.update(documentCompany(), kind, key, number, TDocumentKeyStore::State::Written, keydata::encode(data));
    // Committed and synced before the step: a kill during it leaves the
    // entry naming it.
    store.flush();
    store.syncIntents();
}

QString TDMImport::unfinishedText(const QString &key, const QString &number) const
{
    return QStringLiteral("Nummer %1 (nyckel [%2]) skrevs av en import som avbröts innan allt var klart: "
                          "kontrollera det i Visma och markera nyckeln klar i %3 (se \"The key store\" i "
                          "docs/import-format.md); filen lämnas")
        .arg(number, key, m_documentKeys ? m_documentKeys->fileName() : QString());
}

void TDMImport::unfinished(const QString &kind, const QString &key, const QString &number, const QString &data)
{
    // Orders and offers finish their marks (and an order its rule, unless
    // it had started) from the file, invoices their due date and printed
    // mark. An agreement's end date is not redone here: the key stays open
    // for the operator.
    if (kind == QLatin1String("order") || kind == QLatin1String("offer") || kind == QLatin1String("invoice")) {
        m_unfinishedKeys.insert(reservationId(kind, key), keydata::decode(data).value(QStringLiteral("rule")));
        return;
    }
    if (kind == QLatin1String("agreement"))
        throw Exception(unfinishedText(key, number));
    // The other kinds have no steps after the write (an entry settled from
    // a dead run's intent is written): said, for the operator to look at.
    Progress()->reportError(
        QStringLiteral("Nummer %1 (nyckel [%2]) skrevs av en import som avbröts innan allt var klart: "
                       "kontrollera det i Visma")
            .arg(number, key),
        level::Warning);
    documentDone(kind, key);
}

bool TDMImport::takeUnfinished(const QString &kind, const QString &key, QString *ruleStarted)
{
    const auto it = m_unfinishedKeys.constFind(reservationId(kind, key));
    if (it == m_unfinishedKeys.constEnd())
        return false;
    if (ruleStarted)
        *ruleStarted = *it;
    m_unfinishedKeys.erase(it);
    return true;
}

bool TDMImport::rememberedRegister(const QString &kind, const QString &key, TAdkDataSet &ds, int numberOrder,
                                   TClientDataSet &keys)
{
    const QString number = rememberedDocument(kind, key, ds, numberOrder);
    if (!number.isEmpty())
        StoreVismaKeyValue(keys, key, number, QString());
    return !number.isEmpty();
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
    // A key reserved for a record that was not written (passed over) is
    // free again; one whose write was cut short stays armed, and the next
    // run settles it.
    const QStringList ids = m_reservedKeys.keys();
    m_reservedKeys.clear();
    m_prearmed.clear();
    m_prearmedTo = 0;
    m_unfinishedKeys.clear();
    m_highestNumbers.clear();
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
    m_damageSaid.clear();
    // A file that fails leaves no earlier document behind: every later check
    // and import sees an empty document.
    XMLDocument1.clear();
    m_records.reset();
    m_fileIdentity.clear();
    m_sectionKeys.clear();
    try {
        QByteArray content;
        const QFileInfo info(filename);
        if (ReadRecordsFrom >= 0 && info.isFile() && info.size() >= ReadRecordsFrom) {
            // The orders' and offers' keys, all reserved at their first
            // document, are taken on the reading through: no walk of their
            // own.
            static const std::pair<QString, QString> keyed[] = {
                {QStringLiteral("orders"), QStringLiteral("atOrder")},
                {QStringLiteral("offers"), QStringLiteral("atOffert")}};
            QHash<int, QStringList> keys;
            QHash<int, QString> sectionOf;
            m_records = xml::XmlRecordFile::open(
                filename, XMLDocument1, &content, [&](int section, const xml::XmlNode &record) {
                    auto named = sectionOf.constFind(section);
                    if (named == sectionOf.constEnd())
                        named = sectionOf.insert(section, record.parentNode().nodeName());
                    for (const auto &[name, head] : keyed)
                        if (*named == name)
                            keys[section] << GetOrderDocumentKey(record.firstChildElement(head));
                });
            const xml::XmlNode root = XMLDocument1.documentElement();
            for (const auto &[name, head] : keyed) {
                const xml::XmlNode first = root.isNull() ? xml::XmlNode() : root.firstChildElement(name);
                for (int i = 0; m_records && !first.isNull() && i < root.childCount(); ++i)
                    if (root.child(i) == first)
                        m_sectionKeys.insert(name, keys.value(i));
            }
        } else {
            XMLDocument1.load(filename, &content);
        }
        // Taken from the bytes as delivered, before any check or import
        // writes into the document.
        if (m_records) {
            importframe::ReadSectionsFrom(m_records);
            m_fileIdentity = QString::fromLatin1(m_records->sha256().toHex());
        } else {
            const QByteArray hash = QCryptographicHash::hash(content, QCryptographicHash::Sha256);
            m_fileIdentity = QString::fromLatin1(hash.toHex());
        }
    } catch (...) {
        XMLDocument1.clear();
        m_records.reset();
        m_sectionKeys.clear();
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
    // A first one is added in place; one the node has already is replaced
    // by a new last one.
    const QString name = QStringLiteral("vismakey");
    if (node.isElement() && !node.hasAttribute(name)) {
        xml::XmlNode(node).setAttribute(name, value);
        return;
    }
    xml::XmlNode attr = XMLDocument1.createAttribute(name);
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
