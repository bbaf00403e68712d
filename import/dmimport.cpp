#include "import/dmimport.h"

#include "app/maindm.h"
#include "app/runguard.h"
#include "erp/adkdataset.h"
#include "foundation/textutil.h"
#include "import/documentkeystore.h"
#include "import/documentrows.h"
#include "import/keytable.h"
#include "platform/dataset/clientdataset.h"
#include "platform/sql/adoquery.h"
#include "platform/win/exception.h"
#include "platform/win/fileops.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QThread>

TDMImport *DMImport = nullptr;

namespace {

const char *const kKeyTableNames[7] = {
    "ValidCustomerKyes", "ValidArticleKeys", "ValidSuppliers", "ValidInvoiceKeys",
    "ValidOrderKeys", "ValidAgreementKeys", "ValidOfferKeys",
};

} // namespace

TDMImport::TDMImport(QObject *owner)
    : QObject(owner)
    , m_importedItems(std::make_unique<TClientDataSet>(QStringLiteral("ImportedItems")))
    , m_query(std::make_unique<sql::TADOQuery>())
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
    // The store of the import work area as the settings name it now.
    const QString file = QDir(Main()->getWorkFolder(1, QString())).filePath(QStringLiteral("dokumentnycklar.txt"));
    if (!m_documentKeys || m_documentKeys->fileName() != file)
        m_documentKeys = std::make_unique<TDocumentKeyStore>(file);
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
    TDocumentKeyStore *store = m_imp.m_keyRun.store;
    m_imp.m_keyRun = {};
    if (!store)
        return QString();
    try {
        store->endBatch();
    } catch (...) {
        return importframe::CurrentExceptionMessage();
    }
    return QString();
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

QString TDMImport::rememberedDocument(const QString &kind, const QString &key, TAdkDataSet &head, int numberOrder)
{
    const QString number = documentKeys().find(documentCompany(), kind, key);
    if (!number.isEmpty()) {
        head.SetAdkSortOrder(static_cast<TAdkSortOrder>(numberOrder));
        if (docrows::PositionExactly(head, number)) {
            Progress()->reportError(QStringLiteral("Nyckeln [%1] fick nummer %2 i en tidigare import").arg(key, number), level::Detail);
            return number;
        }
    }
    // A document is created for the key next: its number must be kept.
    if (!key.trimmed().isEmpty())
        documentKeys().requireWritable();
    return QString();
}

void TDMImport::rememberDocument(const QString &kind, const QString &key, const QString &number)
{
    if (key.trimmed().isEmpty() || docrows::SameNumber(key, number))
        return;
    documentKeys().store(documentCompany(), kind, key, number);
}

// ---- Loading and the imported items ------------------------------------

bool TDMImport::LoadXML(const QString &filename)
{
    bool result = true;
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
        Progress()->reportError(QStringLiteral("Fel vid inläsning av XML-fil: ") + importframe::CurrentExceptionMessage(),
                                level::Error);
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
        QStringLiteral("agreements"),       QStringLiteral("articles"),      QStringLiteral("aux"),
        QStringLiteral("bests"),            QStringLiteral("contacts"),      QStringLiteral("customerpayments"),
        QStringLiteral("customers"),        QStringLiteral("deliverynotes"), QStringLiteral("inventory"),
        QStringLiteral("invoices"),         QStringLiteral("manualDeliveryIn"), QStringLiteral("manualDeliveryOut"),
        QStringLiteral("offers"),           QStringLiteral("orders"),        QStringLiteral("pricelists"),
        QStringLiteral("projects"),         QStringLiteral("purchaseprices"), QStringLiteral("supplierinvoices"),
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
        Progress()->reportError(QStringLiteral("Okänd sektion <%1> i filen, den kan inte importeras").arg(name), level::Error);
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

void TDMImport::clearImportedItems(const QString &)
{
    ImportedItems->EmptyDataSet();
}

void TDMImport::FindFiles(const QString &mask, QStringList &files, int IMPORT_EXPORT, const QString &directory)
{
    files.clear();
    QString folder;
    if (!directory.isEmpty()) {
        folder = directory;
    } else {
        if (IMPORT_EXPORT == -1)
            throw Exception(QStringLiteral("FindFiles:: Angav standardmapp, men har ej angivet varken import eller export"));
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
        Progress()->reportError(QStringLiteral("Filen %1 lämnas kvar: den ändras fortfarande").arg(win::escapedName(path)),
                                level::Warning);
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

QList<TConstantsTable::Row> TDMImport::ConstRows(const QString &table) const
{
    return Main()->constRows(table);
}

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
