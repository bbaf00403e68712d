#pragma once
// OLE DB connection strings as Kvarnlink builds them ("Key=Value;..."),
// and their mapping onto the database drivers of this platform:
//   Provider=VFPOLEDB.1  (file-based company)  -> SQLite on the company's
//                         database file in the folder named by Data Source
//   Provider=SQLOLEDB.1  (SQL Server)           -> ODBC with the FreeTDS driver
//   Provider=MSDASQL.1   (ODBC bridge)          -> ODBC with the named DSN; the
//                         FoxPro tables DSN of a file-based company maps to
//                         the company's SQLite file like VFPOLEDB.1
#include <QList>
#include <QPair>
#include <QString>

namespace sql {

using ConnectionItem = QPair<QString, QString>;

// Splits at ';' outside quotes; a value in double or single quotes may hold
// ';' and '=' (a doubled quote inside stands for one). Keys keep their case;
// surrounding blanks are trimmed.
QList<ConnectionItem> parseConnectionString(const QString &text);
// Value of a key (compared ignoring case); empty when absent.
QString connectionValue(const QList<ConnectionItem> &items, const QString &key);

// The text with every password value replaced by asterisks, for the log.
QString maskConnectionString(const QString &text);

// The company database file of a file-based company folder (or the file
// itself when a file is named); empty when the folder holds none.
QString companyDatabaseFile(const QString &folderOrFile);

enum class DriverKind { Sqlite, Odbc };

struct DriverTarget {
    DriverKind kind = DriverKind::Sqlite;
    QString databaseName; // SQLite file, or the ODBC connection string
    QString userName;
    QString password;
};

// Maps the OLE DB connection string to a driver target. Raises
// ESqlError when the provider is unknown or the company has no database.
DriverTarget mapConnectionString(const QString &text);

} // namespace sql
