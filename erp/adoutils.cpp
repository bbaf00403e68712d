/*
 * Fills values into connection strings in place: the text is scanned into items that remember
 * their positions, and the one value found is replaced, so the other items keep their wording. The
 * company builder picks a template by kind and sets the folder in it, or reads server and database
 * from the company's ini file and hands them to the SQL Server builder. Both builders go through
 * the same setter, which scans the text afresh on every call, so a value set earlier has to be
 * quoted well enough to be read back as one item.
 */
#include "erp/adoutils.h"

#include "platform/win/inifile.h"

#include <QList>

// The setter replaces values but adds no keys, so a template must already hold every key that is
// to be filled in, as with the empty Initial Catalog= here.
const QString SqlServerIntegratedTemplate = QStringLiteral(
    "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=;Data Source=");
const QString SqlServerLoginTemplate =
    QStringLiteral("Provider=SQLOLEDB.1;Password=;Persist Security Info=False;User ID=;Initial Catalog=;Data Source=");
const QString OleDbCompanyTemplate =
    QStringLiteral("Provider=VFPOLEDB.1;Data Source=;Password=\"\";Collating Sequence=SWEFIN;VARCHARMAPPING=True");
const QString OdbcCompanyTemplate = QStringLiteral(
    "Provider=MSDASQL.1;Persist Security Info=False;Extended Properties=\"DSN=Visual FoxPro Tables;UID=;SourceDB=;"
    "SourceType=DBF;Exclusive=No;BackgroundFetch=Yes;Collate=SWEFIN;Null=Yes;Deleted=Yes;VARCHARMAPPING=True;\"");

namespace {

// One "key=value" item: where its key and its raw value lie in the text.
struct Item {
    qsizetype keyStart;
    qsizetype keyEnd; // position of the "="
    qsizetype valueStart;
    qsizetype valueEnd; // before the ";" that ends the item, or the text's end
    QChar quote;        // the value's quote character, or null
    QString content;    // the value inside its quotes, doubled quotes made single
};

// Finds items from left to right. In A=1;junk;B=2 the first value lies at 2 to 3; junk has no =
// before its ; and is skipped, so the next item starts at 9.
QList<Item> scanItems(const QString &text)
{
    QList<Item> items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype eq = text.indexOf(QLatin1Char('='), i);
        const qsizetype semi = text.indexOf(QLatin1Char(';'), i);
        if (eq < 0)
            break;
        if (semi >= 0 && semi < eq) {
            i = semi + 1;
            continue;
        }
        Item item{i, eq, eq + 1, n, QChar(), QString()};
        qsizetype j = eq + 1;
        if (j < n && (text.at(j) == QLatin1Char('"') || text.at(j) == QLatin1Char('\''))) {
            item.quote = text.at(j);
            ++j;
            // A ; inside quotes does not end the item: for X="a;b";Y=1 this loop stops after the
            // closing quote at 7, the content is a;b and the next item starts at 8. Without a
            // closing quote the value runs to the end of the text.
            while (j < n) {
                if (text.at(j) == item.quote) {
                    if (j + 1 < n && text.at(j + 1) == item.quote) {
                        item.content += item.quote;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                item.content += text.at(j++);
            }
        }
        const qsizetype next = text.indexOf(QLatin1Char(';'), j);
        item.valueEnd = next < 0 ? n : next;
        items << item;
        i = item.valueEnd + 1;
    }
    return items;
}

QString quoted(const QString &value, QChar quote)
{
    QString doubled = value;
    doubled.replace(quote, QString(2, quote));
    return quote + doubled + quote;
}

QString encodedValue(const QString &value, bool nested)
{
    const bool risky = value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('='))
        || value.contains(QLatin1Char('"')) || value.contains(QLatin1Char('\''))
        || (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
    if (!risky)
        return value;
    // At the top level a;b"c becomes "a;b""c"; nested, a'b becomes 'a''b'.
    return quoted(value, nested ? QLatin1Char('\'') : QLatin1Char('"'));
}

bool setValue(QString &text, const QString &key, const QString &value, bool nested)
{
    const QString wanted = key.toLower();
    for (const Item &item : scanItems(text)) {
        const QString itemKey = text.mid(item.keyStart, item.keyEnd - item.keyStart);
        if (itemKey.toLower().endsWith(wanted)) {
            // The positions in an item hold only for the text that was scanned, so the loop must
            // be left right after a replacement.
            text.replace(item.valueStart, item.valueEnd - item.valueStart, encodedValue(value, nested));
            return true;
        }
        // The ODBC attributes inside the quoted Extended Properties value.
        if (!nested && !item.quote.isNull()
            && itemKey.trimmed().compare(QLatin1String("Extended Properties"), Qt::CaseInsensitive) == 0) {
            // Works on the unquoted content and then quotes the whole again, doubling the inner
            // quotes. The nested flag stops a second descent. SourceDB in the ODBC template is
            // found this way, as no top-level key there ends with it.
            QString inner = item.content;
            if (setValue(inner, key, value, true)) {
                text.replace(item.valueStart, item.valueEnd - item.valueStart, quoted(inner, item.quote));
                return true;
            }
        }
    }
    return false;
}

} // namespace

QString SetConnectionStringValue(const QString &connStr, const QString &key, const QString &value)
{
    QString text = connStr;
    // Every key ends with the empty text, so without this test the first item would be
    // overwritten.
    if (key.isEmpty())
        return text;
    setValue(text, key, value, false);
    return text;
}

QString BuildSqlServerConnectionString(const QString &Template, const QString &Server, const QString &Database,
                                       bool IntegratedSecurity, const QString &Password, const QString &User)
{
    QString result = Template;
    if (result.isEmpty())
        result = IntegratedSecurity ? SqlServerIntegratedTemplate : SqlServerLoginTemplate;
    result = SetConnectionStringValue(result, QStringLiteral("Source"), Server);
    result = SetConnectionStringValue(result, QStringLiteral("Initial Catalog"), Database);
    if (!IntegratedSecurity) {
        result = SetConnectionStringValue(result, QStringLiteral("User ID"), User);
        result = SetConnectionStringValue(result, QStringLiteral("Password"), Password);
    }
    return result;
}

QString BuildCompanyConnectionString(const QString &Template, const QString &CompanyPath, int Kind)
{
    QString result = Template;
    if (result.isEmpty()) {
        switch (Kind) {
        case cdkOleDb: result = OleDbCompanyTemplate; break;
        case cdkOdbc: result = OdbcCompanyTemplate; break;
        case cdkSqlServer: result = SqlServerIntegratedTemplate; break;
        default: break;
        }
    }
    switch (Kind) {
    case cdkOleDb: return SetConnectionStringValue(result, QStringLiteral("Data Source"), CompanyPath);
    case cdkOdbc: return SetConnectionStringValue(result, QStringLiteral("SourceDB"), CompanyPath);
    case cdkSqlServer: {
        // Without a company folder there is no Ftg.ini: empty names.
        QString server, database;
        if (!CompanyPath.isEmpty()) {
            QString folder = CompanyPath;
            if (!folder.endsWith(QLatin1Char('/')))
                folder += QLatin1Char('/');
            const TIniFile ftg(folder + QStringLiteral("Ftg.ini"));
            server = ftg.ReadString(QStringLiteral("DataSource"), QStringLiteral("DBInstance"), QString());
            database = ftg.ReadString(QStringLiteral("DataSource"), QStringLiteral("DBName"), QString());
        }
        return BuildSqlServerConnectionString(result, server, database, true, QString(), QString());
    }
    default: return result;
    }
}
