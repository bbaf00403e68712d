// Export file names from the templates of each kind's settings.
#include "export/dmexport.h"

#include "app/maindm.h"
#include "app/settingvalue.h"
#include "erp/adkdataset.h"
#include "export/exportrecord.h"
#include "export/filenamekind.h"
#include "foundation/winutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/script/pascalformat.h"
#include "platform/win/exception.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// A replaceable source of the current time. buildFileName asks it separately for each export date
// placeholder found in the template, so a substituted clock decides the date in the name.
std::function<TDateTime()> TDMExport::Clock = [] { return win::Now(); };

namespace {

using V = TFileNameKind::Value;
using D = TFileNameKind::Default;

// The kinds below are static constants, while the settings belong to a TMainDM object. Each kind
// therefore stores one of these functions, and buildFileName calls it with its own main module to
// get the data set.
TClientDataSet *orderPrefs(TMainDM &m) { return m.CDSExportOrderPrefs; }
TClientDataSet *offerPrefs(TMainDM &m) { return m.CDSExportOfferPrefs; }
TClientDataSet *invoicePrefs(TMainDM &m) { return m.CDSExportInvoicesPrefs; }
TClientDataSet *supInvPrefs(TMainDM &m) { return m.CDSExportSupplierInvoicePrefs; }
TClientDataSet *bestPrefs(TMainDM &m) { return m.CDSExportBestPrefs; }
TClientDataSet *customerPrefs(TMainDM &m) { return m.CDSExportCustomersPrefs; }
TClientDataSet *contactPrefs(TMainDM &m) { return m.CDSExportContactsPrefs; }
TClientDataSet *supplierPrefs(TMainDM &m) { return m.CDSExportSuppliersPrefs; }
TClientDataSet *articlePrefs(TMainDM &m) { return m.CDSExportArticlesPrefs; }
TClientDataSet *accountPrefs(TMainDM &m) { return m.CDSExportAccountingPlanPrefs; }
TClientDataSet *priceListPrefs(TMainDM &m) { return m.CDSExportPricelistsPrefs; }
TClientDataSet *sqlPrefs(TMainDM &m) { return m.CDSExportSQLPrefs; }

} // namespace

// Register kinds: text values, their own running numbers.
#define REGISTER_KIND(fn, prefs, def, rule, ph, lopnr, counter)                                                        \
    const TFileNameKind &TFileNameKind::fn()                                                                           \
    {                                                                                                                  \
        static const TFileNameKind k{                                                                                  \
            prefs,   "FILE_MANAGEMENT_TMPL", def,  rule, "FILE_DATE_FORMAT", nullptr, ph, lopnr,                       \
            counter, "FILE_IDENTITY_FORMAT", false};                                                                   \
        return k;                                                                                                      \
    }

// In the placeholder list the last number is the field to read from the current record, and -1
// stands for the clock instead of a field. The table is a function-local static, so it is built at
// the first call and does not depend on the initialization order of other source files.
const TFileNameKind &TFileNameKind::Order()
{
    static const TFileNameKind k{orderPrefs,
                                 "ORDER_FILE_MANAGEMENT_TMPL",
                                 "Order_$exportdatum",
                                 D::WhenBlank,
                                 "ORDER_FILE_DATE_FORMAT",
                                 "ORDER_FILE_ORDERNR_FORMAT",
                                 {{"$ordernr", V::Number, 0},
                                  {"$kundnr", V::Text, 14},
                                  {"$exportdatum", V::Date, -1},
                                  {"$orderdatum", V::Date, 8}},
                                 "$lopnr_order",
                                 "LOPNR_EXPORT_ORDER",
                                 "ORDER_FILE_IDENTITY_FORMAT",
                                 false};
    return k;
}

// $offertdatum and $datum both read field 8, so templates may use either. Neither name is
// contained in the other, since the dollar sign is part of the placeholder, and their order in the
// list does not matter.
const TFileNameKind &TFileNameKind::Offer()
{
    static const TFileNameKind k{offerPrefs,
                                 "FILE_MANAGEMENT_TMPL",
                                 "Offert_$exportdatum",
                                 D::WhenBlank,
                                 "FILE_DATE_FORMAT",
                                 "FILE_ORDERNR_FORMAT",
                                 {{"$offertnr", V::Number, 0},
                                  {"$kundnr", V::Text, 14},
                                  {"$exportdatum", V::Date, -1},
                                  {"$offertdatum", V::Date, 8},
                                  {"$datum", V::Date, 8}},
                                 "$lopnr_offert",
                                 "LOPNR_EXPORT_OFFER",
                                 "FILE_IDENTITY_FORMAT",
                                 false};
    return k;
}

// The template, date, number and identity settings carry the INVOICE_ prefix here, unlike the
// plain names of the offers. They must match the fields of CDSExportInvoicesPrefs, as they are
// looked up by name.
const TFileNameKind &TFileNameKind::Invoice()
{
    static const TFileNameKind k{invoicePrefs,
                                 "INVOICE_FILE_MANAGEMENT_TMPL",
                                 "Invoice_$exportdatum",
                                 D::WhenBlank,
                                 "INVOICE_FILE_DATE_FORMAT",
                                 "INVOICE_FILE_INVOICE_FORMAT",
                                 {{"$fakturanr", V::Number, 0},
                                  {"$kundnr", V::Text, 14},
                                  {"$exportdatum", V::Date, -1},
                                  {"$orderdatum", V::Date, 8}},
                                 "$lopnr_faktura",
                                 "LOPNR_EXPORT_FAKTUROR",
                                 "INVOICE_FILE_IDENTITY_FORMAT",
                                 false};
    return k;
}

// $kundnr reads field 1 here, the same field from which the supplier is collected when the
// document is written. The running-number placeholder is spelled as for orders, but it draws from
// a counter of its own, so the two series stay apart.
const TFileNameKind &TFileNameKind::SupplierInvoice()
{
    static const TFileNameKind k{supInvPrefs,
                                 "SUPINV_FILE_MANAGEMENT_TMPL",
                                 "Levfaktura_$exportdatum",
                                 D::WhenBlank,
                                 "SUPINV_FILE_DATE_FORMAT",
                                 "SUPINV_FILE_SUPINV_FORMAT",
                                 {{"$ordernr", V::Number, 0},
                                  {"$kundnr", V::Text, 1},
                                  {"$exportdatum", V::Date, -1},
                                  {"$orderdatum", V::Date, 8}},
                                 "$lopnr_order",
                                 "LOPNR_EXPORT_SUPINV",
                                 "SUPINV_FILE_IDENTITY_FORMAT",
                                 false};
    return k;
}

// This kind has no placeholder for a document date. Text such as $orderdatum in its template is
// not known here and stays in the file name as written.
const TFileNameKind &TFileNameKind::Best()
{
    static const TFileNameKind k{bestPrefs,
                                 "BEST_FILE_MANAGEMENT_TMPL",
                                 "Best_$exportdatum.xml",
                                 D::WhenBlank,
                                 "BEST_FILE_DATE_FORMAT",
                                 "BEST_FILE_ORDERNR_FORMAT",
                                 {{"$bestnr", V::Number, 0}, {"$levnr", V::Text, 1}, {"$exportdatum", V::Date, -1}},
                                 "$lopnr_best",
                                 "LOPNR_EXPORT_BEST",
                                 "BEST_FILE_IDENTITY_FORMAT",
                                 false};
    return k;
}

// The parentheses around each placeholder list are needed: the preprocessor does not treat braces
// as grouping, so the commas inside would otherwise split the list into several macro arguments.
// The kinds made this way use the same setting names but read them from different data sets. A
// null running-number placeholder, as for the price list, switches that step off.
REGISTER_KIND(Customer, customerPrefs, "kunder.xml", D::WhenBlank,
              (std::vector<Placeholder>{{"$kundnr", V::Text, 0}, {"$exportdatum", V::Date, -1}}), "$lopnr_kunder",
              "LOPNR_EXPORT_KUNDER")
REGISTER_KIND(Contacts, contactPrefs, "kontakter.xml", D::WhenBlank,
              (std::vector<Placeholder>{{"$kundnr", V::Text, 3}, {"$exportdatum", V::Date, -1}}), "$lopnr_kunder",
              "LOPNR_EXPORT_KONTAKTER")
REGISTER_KIND(Supplier, supplierPrefs, "leverantorer.xml", D::WhenBlank,
              (std::vector<Placeholder>{{"$levnr", V::Text, 0}, {"$exportdatum", V::Date, -1}}), "$lopnr_levnr",
              "LOPNR_EXPORT_LEVERANTORER")
REGISTER_KIND(Article, articlePrefs, "artiklar.xml", D::WhenBlank,
              (std::vector<Placeholder>{{"$exportdatum", V::Date, -1}}), "$lopnr", "LOPNR_EXPORT_ARTIKLAR")
REGISTER_KIND(AccountPlan, accountPrefs, "kontoplan.xml", D::WhenBlank,
              (std::vector<Placeholder>{{"$exportdatum", V::Date, -1}}), "$lopnr", "LOPNR_EXPORT_ACCOUNTPLAN")
REGISTER_KIND(PriceList, priceListPrefs, "export.xml", D::AfterReplace,
              (std::vector<Placeholder>{{"$prislista", V::Text, 0}, {"$exportdatum", V::Date, -1}}), nullptr, nullptr)

const TFileNameKind &TFileNameKind::SqlQuery()
{
    // The three nulls after the placeholder list mean no running number, and the final true puts
    // the work folder in front before the placeholders are replaced. With WhenEmpty a template of
    // spaces counts as given and is kept.
    static const TFileNameKind k{
        sqlPrefs, "SQL_FILE_MANAGEMENT_TMPL",      "custom.xml", D::WhenEmpty, "SQL_FILE_DATE_FORMAT",
        nullptr,  {{"$exportdatum", V::Date, -1}}, nullptr,      nullptr,      nullptr,
        true};
    return k;
}

#undef REGISTER_KIND

// Applied to the inserted values and not to the template, so only the template can name folders. A
// customer number "12/3:4" becomes "1234", and "../up" first loses its slash and then its two
// dots, leaving "up". Single dots and spaces stay, and the result can be empty.
QString TDMExport::fileNameValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == '/' || u == '\\' || u == ':')
            continue;
        out += c;
    }
    // What is left of "../": never a name that climbs out of its folder.
    while (out.contains(QLatin1String("..")))
        out.remove(QLatin1String(".."));
    return out;
}

namespace {

// A colon counts as well, so that a drive prefix such as "D:out.xml" is taken as a place of its
// own.
bool hasFolderPart(const QString &name)
{
    return name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char(':'));
}

// A name with any folder part is used as it stands, even a relative one such as "sub/a.xml".
// Otherwise "a.xml" with the known folder "/w" gives "/w/a.xml"; the main module is asked for the
// folder only when none is known.
QString withWorkFolder(const QString &name, const QString &known, const TDMExport &dm)
{
    if (hasFolderPart(name))
        return name;
    return (known.isEmpty() ? dm.Main()->getWorkFolder(0, QStringLiteral("obehandlade")) : known) + QLatin1Char('/')
        + name;
}

} // namespace

// Turns the template into a full path in a fixed sequence: early default, record and date values,
// running number, late default, work folder, folder check. The record may be null as long as the
// template uses no placeholder that reads a field.
QString TDMExport::buildFileName(const TFileNameKind &kind, const TExportRecord *record)
{
    TClientDataSet *prefs = kind.settings(*Main());
    QString dateFormat = settingText(prefs, kind.dateFormatField, Missing::Default{});
    if (dateFormat.isEmpty())
        dateFormat = QStringLiteral("yyyy-mm-dd");
    QString numberFormat;
    if (kind.numberFormatField) {
        numberFormat = settingText(prefs, kind.numberFormatField, Missing::Default{});
        if (numberFormat.isEmpty())
            numberFormat = QStringLiteral("0");
    }

    // The rule decides when the built-in name steps in. AfterReplace does nothing at this point,
    // because whether the name is blank is known only once the placeholders have their values.
    QString name = settingText(prefs, kind.templateField, Missing::Default{});
    switch (kind.defaultRule) {
    case D::WhenBlank:
        if (name.trimmed().isEmpty() && kind.builtInDefault)
            name = QString::fromLatin1(kind.builtInDefault);
        break;
    case D::WhenEmpty:
        if (name.isEmpty())
            name = QString::fromLatin1(kind.builtInDefault);
        break;
    case D::AfterReplace: break;
    }
    // Here the work folder's own path also passes through the replacements below, and the test for
    // a folder part sees the template as it was written.
    if (kind.folderFirst)
        name = withWorkFolder(name, m_runWorkFolder, *this);

    for (const TFileNameKind::Placeholder &p : kind.placeholders) {
        const QString placeholder = QString::fromLatin1(p.name);
        // Values are fetched only for placeholders the template contains, in any letter case. A
        // missing record or an unused field therefore cannot make the export fail.
        if (!name.contains(placeholder, Qt::CaseInsensitive))
            continue;
        QString value;
        if (p.adkIndex < 0) {
            value = script::formatDateTime(dateFormat, Clock());
        } else {
            // Raised instead of inserting nothing, since a name lacking its document number could
            // be the same for several documents.
            if (!record)
                throw Exception(QStringLiteral("Inget ERP-värde för ") + placeholder);
            switch (p.value) {
            case V::Text: value = record->text(p.adkIndex); break;
            // With the format "00000" the number 42 becomes "00042"; with the fallback "0" it
            // stays "42".
            case V::Number: value = script::formatFloat(numberFormat, record->number(p.adkIndex)); break;
            case V::Date: value = script::formatDateTime(dateFormat, record->date(p.adkIndex)); break;
            }
        }
        name.replace(placeholder, fileNameValue(value), Qt::CaseInsensitive);
    }

    // The running number only for the placeholder written exactly so.
    if (kind.lopnrPlaceholder && name.contains(QLatin1String(kind.lopnrPlaceholder), Qt::CaseSensitive)) {
        // The counter is asked once per name, however often the placeholder occurs, so all its
        // places show the same number. A template without the placeholder leaves the counter
        // alone. An empty format gives the plain digits.
        const qint64 number = Main()->getLopNr(QString::fromLatin1(kind.lopnrCounter));
        const QString format = settingText(prefs, kind.lopnrFormatField, Missing::Default{});
        const QString text = format.isEmpty() ? QString::number(number) : script::formatFloat(format, double(number));
        name.replace(QLatin1String(kind.lopnrPlaceholder), fileNameValue(text), Qt::CaseInsensitive);
    }

    // Must come before the folder is added, after which the name would no longer be blank. A
    // template of just "$prislista" with an empty value ends up as "export.xml" this way.
    if (kind.defaultRule == D::AfterReplace && name.trimmed().isEmpty())
        name = QString::fromLatin1(kind.builtInDefault);
    if (!kind.folderFirst)
        name = withWorkFolder(name, m_runWorkFolder, *this);
    // Both kinds of separator in a template name a folder.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A template that names a folder and no file in it cannot be written.
    m_nameTemplateField = kind.templateField;
    struct stat st {};
    // A trailing slash is refused without looking at the disk. An existing folder is found with
    // stat, which follows symbolic links, so a link to a folder is refused too. A name that does
    // not exist yet passes, and m_foldersRefusedOnWrite skips the disk lookup altogether.
    if (name.endsWith(QLatin1Char('/'))
        || (!m_foldersRefusedOnWrite && ::stat(QFile::encodeName(name).constData(), &st) == 0 && S_ISDIR(st.st_mode)))
        throw Exception(folderNameText(kind.templateField, name));
    return name;
}

QString TDMExport::folderNameText(const char *templateField, const QString &name)
{
    // Both values go in with a single arg call, so a "%1" or "%2" inside the file name is not
    // taken for a place marker.
    return QStringLiteral("Filnamnsmallen i inställningen %1 anger en mapp (%2), inget filnamn")
        .arg(QLatin1String(templateField), name);
}

namespace {

// Wraps the data set for the length of the call, so the values come from the record it stands on
// now. The callers below must have positioned it on the document or register entry being exported.
QString build(TDMExport &dm, const TFileNameKind &kind, TAdkDataSet *dataSet)
{
    if (!dataSet)
        return dm.buildFileName(kind, nullptr);
    const TAdkExportRecord record(*dataSet);
    return dm.buildFileName(kind, &record);
}

} // namespace

QString TDMExport::generateOrderFilename(int) { return build(*this, TFileNameKind::Order(), Main()->AdkOrder); }
QString TDMExport::generateOfferFilename(int) { return build(*this, TFileNameKind::Offer(), Main()->AdkOffert); }
QString TDMExport::generateInvoiceFilename() { return build(*this, TFileNameKind::Invoice(), Main()->ADKFakturor); }
QString TDMExport::generateSupplierInvoiceFilename()
{
    return build(*this, TFileNameKind::SupplierInvoice(), Main()->ADKLevFakturor);
}
QString TDMExport::generateBestFilename(int) { return build(*this, TFileNameKind::Best(), Main()->ADKBest); }
QString TDMExport::generateCustomerFilename() { return build(*this, TFileNameKind::Customer(), Main()->AdkKunder); }
QString TDMExport::generateContactsFilename() { return build(*this, TFileNameKind::Contacts(), Main()->ADKKontakter); }
QString TDMExport::generateSupplierFilename()
{
    return build(*this, TFileNameKind::Supplier(), Main()->ADKLeverantorer);
}
// No record is needed: the only field-like placeholder of this kind is the export date, which
// comes from the clock. The same holds for the account plan and the SQL query.
QString TDMExport::generateArticleFilename() { return build(*this, TFileNameKind::Article(), nullptr); }
QString TDMExport::generateAccountingYearFile() { return build(*this, TFileNameKind::AccountPlan(), nullptr); }
QString TDMExport::generatePricelistFilename()
{
    return build(*this, TFileNameKind::PriceList(), Main()->AdkPrislistor);
}
QString TDMExport::generateSQLFileName() { return build(*this, TFileNameKind::SqlQuery(), nullptr); }

QString TDMExport::getSchemaFile() const
{
    // The separator is added only when missing, so the folder setting works with or without a
    // trailing slash.
    QString folder = GetPrefsFolder(QStringLiteral("schema"));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString file = folder + QStringLiteral("schema/vendrixport.xsd");
    // Checked here so that a missing schema is reported with the full path that was tried; callers
    // get the path of an existing entry or an exception, never an empty string.
    if (!QFileInfo::exists(file))
        throw Exception(QStringLiteral("Kunde inte hitta schemafil: %1").arg(file));
    return file;
}
