/*
 * Takes connection strings apart into key and value items and turns them into a driver target, or
 * into a masked text. mapConnectionString parses first, then chooses a branch by provider; the
 * file-based branches go through companyDatabaseFile, and the ODBC ones build an attribute string
 * with odbcValue. Property strings nested in a value go through the same parser again. The
 * functions keep no state between calls.
 */
#include "platform/sql/connectionstring.h"

#include "platform/sql/sqlerror.h"

#include <QDir>
#include <QFileInfo>

namespace sql {

namespace {
// Names tried, in order, for a file-based company's database in its folder.
const char *const kCompanyDatabaseNames[] = {"company.db", "ftg.db", "company.sqlite", "ftg.sqlite"};

// The key is compared without regard to case and outer blanks, so " PWD " counts as well as
// "Password".
bool isPasswordKey(const QString &key)
{
    const QString k = key.trimmed().toLower();
    return k == QLatin1String("password") || k == QLatin1String("pwd");
}

// An ODBC attribute value: braces when it holds characters that would end
// or change the attribute.
QString odbcValue(const QString &v)
{
    // A value such as a;b}c becomes {a;b}}c}: the closing brace is doubled because a single one
    // would end the value early. Other values go out unchanged.
    if (v.contains(QLatin1Char(';')) || v.contains(QLatin1Char('{')) || v.contains(QLatin1Char('}'))
        || v.contains(QLatin1Char('=')) || v.startsWith(QLatin1Char(' ')) || v.endsWith(QLatin1Char(' '))) {
        QString escaped = v;
        escaped.replace(QLatin1Char('}'), QLatin1String("}}"));
        return QLatin1Char('{') + escaped + QLatin1Char('}');
    }
    return v;
}
} // namespace

// At the top of the loop i stands at the start of an item. Items are kept in text order, repeated
// keys included, so A=1;B="x;y=2" gives (A, 1) and (B, x;y=2).
QList<ConnectionItem> parseConnectionString(const QString &text)
{
    QList<ConnectionItem> items;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype eq = text.indexOf(QLatin1Char('='), i);
        const qsizetype semi = text.indexOf(QLatin1Char(';'), i);
        // In abc;A=1 the first ';' (3) comes before the first '=' (5), so the scan restarts at 4.
        // Without this test the key would be read as "abc;A".
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            // An item without '=': skip it.
            if (semi < 0)
                break;
            i = semi + 1;
            continue;
        }
        const QString key = text.mid(i, eq - i).trimmed();
        qsizetype j = eq + 1;
        while (j < n && text.at(j) == QLatin1Char(' '))
            ++j;
        QString value;
        // A quote counts only as the first character after the blanks; further in, it is ordinary
        // text. A quoted value keeps its inner blanks, and whatever stands between the closing
        // quote and the next ';' is dropped. Without a closing quote the value runs to the end of
        // the text.
        if (j < n && (text.at(j) == QLatin1Char('"') || text.at(j) == QLatin1Char('\''))) {
            const QChar q = text.at(j);
            ++j;
            while (j < n) {
                if (text.at(j) == q) {
                    if (j + 1 < n && text.at(j + 1) == q) {
                        value += q;
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                value += text.at(j++);
            }
            const qsizetype next = text.indexOf(QLatin1Char(';'), j);
            i = next < 0 ? n : next + 1;
        } else {
            const qsizetype next = text.indexOf(QLatin1Char(';'), j);
            value = text.mid(j, (next < 0 ? n : next) - j).trimmed();
            i = next < 0 ? n : next + 1;
        }
        if (!key.isEmpty())
            items.append({key, value});
    }
    return items;
}

// The first item with the key wins when it is repeated. An absent key and an empty value look the
// same to the caller.
QString connectionValue(const QList<ConnectionItem> &items, const QString &key)
{
    for (const auto &item : items) {
        if (item.first.compare(key, Qt::CaseInsensitive) == 0)
            return item.second;
    }
    return {};
}

QString maskConnectionString(const QString &text)
{
    // Rebuild from the parsed items so that a quoted password holding ';'
    // is masked whole; nested property strings are masked too.
    const QList<ConnectionItem> items = parseConnectionString(text);
    QStringList parts;
    for (const auto &item : items) {
        QString value = item.second;
        if (isPasswordKey(item.first)) {
            value = QStringLiteral("***");
        } else if (value.contains(QLatin1Char('='))) {
            // A value holding '=' is taken as a property string of its own: Extended
            // Properties="DSN=x;PWD=y" comes out with PWD=*** inside the quotes. The recursion
            // ends because the inner text is always shorter than the outer one.
            const QString inner = maskConnectionString(value);
            value = QLatin1Char('"') + inner + QLatin1Char('"');
        }
        parts << item.first + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char(';'));
}

QString companyDatabaseFile(const QString &folderOrFile)
{
    QString path = folderOrFile.trimmed();
    // Backslashes are path separators only on Windows; elsewhere they would be read as part of a
    // file name.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QFileInfo info(path);
    if (info.isFile())
        return info.absoluteFilePath();
    if (!info.isDir())
        return {};
    for (const char *name : kCompanyDatabaseNames) {
        const QString candidate = QDir(path).absoluteFilePath(QString::fromLatin1(name));
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

DriverTarget mapConnectionString(const QString &text)
{
    const QList<ConnectionItem> items = parseConnectionString(text);
    const QString provider = connectionValue(items, QStringLiteral("Provider")).toUpper();
    DriverTarget target;

    // Fills target for both file-based providers. It raises here so that no SQLite target with an
    // empty file name reaches the caller.
    auto sqliteCompany = [&](const QString &folder) {
        target.kind = DriverKind::Sqlite;
        target.databaseName = companyDatabaseFile(folder);
        if (target.databaseName.isEmpty())
            throw ESqlError(QStringLiteral("Företagets databas saknas i [%1]").arg(folder));
    };

    if (provider == QLatin1String("VFPOLEDB.1") || provider == QLatin1String("VFPOLEDB")) {
        sqliteCompany(connectionValue(items, QStringLiteral("Data Source")));
        return target;
    }
    if (provider == QLatin1String("SQLOLEDB.1") || provider == QLatin1String("SQLOLEDB")) {
        target.kind = DriverKind::Odbc;
        // Any non-empty Integrated Security counts, but a User ID overrides it: the login is then
        // made with name and password.
        const bool integrated = !connectionValue(items, QStringLiteral("Integrated Security")).isEmpty()
            && connectionValue(items, QStringLiteral("User ID")).trimmed().isEmpty();
        QString server = connectionValue(items, QStringLiteral("Data Source"));
        QString port;
        // SERVER\INSTANCE or SERVER,PORT as the ERP writes them.
        if (server.contains(QLatin1Char(','))) {
            // "DB1,1500" gives server DB1 and port 1500. A SERVER\INSTANCE name has no comma and
            // is passed on whole.
            port = server.section(QLatin1Char(','), 1);
            server = server.section(QLatin1Char(','), 0, 0);
        }
        QStringList odbc;
        odbc << QStringLiteral("DRIVER={FreeTDS}");
        odbc << QStringLiteral("SERVER=") + odbcValue(server);
        if (!port.isEmpty())
            odbc << QStringLiteral("PORT=") + odbcValue(port);
        odbc << QStringLiteral("DATABASE=") + odbcValue(connectionValue(items, QStringLiteral("Initial Catalog")));
        odbc << QStringLiteral("TDS_Version=7.4");
        odbc << QStringLiteral("ClientCharset=UTF-8");
        if (integrated) {
            // Passed on as a trusted connection; FreeTDS needs Kerberos for it
            // and answers with its own reason when it cannot.
            odbc << QStringLiteral("Trusted_Connection=Yes");
        } else {
            target.userName = connectionValue(items, QStringLiteral("User ID"));
            target.password = connectionValue(items, QStringLiteral("Password"));
        }
        target.databaseName = odbc.join(QLatin1Char(';'));
        return target;
    }
    if (provider == QLatin1String("MSDASQL.1") || provider == QLatin1String("MSDASQL")) {
        // The outer parse has already removed the quotes around Extended Properties, so its value
        // can be parsed like a full connection string.
        const QList<ConnectionItem> ext =
            parseConnectionString(connectionValue(items, QStringLiteral("Extended Properties")));
        QString dsn = connectionValue(ext, QStringLiteral("DSN"));
        if (dsn.isEmpty())
            dsn = connectionValue(items, QStringLiteral("Data Source"));
        const QString sourceDb = connectionValue(ext, QStringLiteral("SourceDB"));
        if (dsn.compare(QLatin1String("Visual FoxPro Tables"), Qt::CaseInsensitive) == 0 && !sourceDb.isEmpty()) {
            sqliteCompany(sourceDb);
            return target;
        }
        target.kind = DriverKind::Odbc;
        target.databaseName = QStringLiteral("DSN=") + odbcValue(dsn);
        // UID and PWD inside Extended Properties go before the outer User ID and Password, which
        // fill in only what is empty there.
        target.userName = connectionValue(ext, QStringLiteral("UID"));
        if (target.userName.isEmpty())
            target.userName = connectionValue(items, QStringLiteral("User ID"));
        target.password = connectionValue(ext, QStringLiteral("PWD"));
        if (target.password.isEmpty())
            target.password = connectionValue(items, QStringLiteral("Password"));
        return target;
    }
    // The provider is read again because the local copy is in upper case; the message shows it as
    // it was written.
    throw ESqlError(
        QStringLiteral("Okänd databasleverantör [%1]").arg(connectionValue(items, QStringLiteral("Provider"))));
}

} // namespace sql
