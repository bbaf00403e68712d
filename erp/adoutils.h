#pragma once
// Connection strings of the company database, in the OLE DB form
// ("Key=Value;..."), as the platform's database layer (platform/sql) maps
// them to its drivers.
//
// Values are written unchanged unless they hold ";", "=", a quote, or blanks
// at either end: then they are quoted, so that no value can end its item or
// add or change a key. At the top level the quotes are double quotes (a
// double quote inside is doubled); inside the quoted Extended Properties
// value they are single quotes (a single quote inside is doubled), and the
// Extended Properties value keeps its own quoting.
#include <QString>

// Company database kinds.
enum TCompanyDbKind : int { cdkOleDb = 0, cdkOdbc = 1, cdkSqlServer = 2 };

// Replaces the value of the first key that ends with Key (ignoring letter
// case; "Source" finds "Data Source"), keys inside the Extended Properties
// value included; a string without such a key is returned unchanged.
QString SetConnectionStringValue(const QString &connStr, const QString &key, const QString &value);

// From Template, or the integrated-login / SQL-login template when it is
// empty: Data Source := Server, Initial Catalog := Database, and without
// integrated security User ID := User and Password := Password.
QString BuildSqlServerConnectionString(const QString &Template, const QString &Server, const QString &Database,
                                       bool IntegratedSecurity, const QString &Password, const QString &User);

// From Template, or the kind's template when it is empty: kind 0 sets Data
// Source to the company folder, kind 1 SourceDB; kind 2 reads DBInstance and
// DBName of section "DataSource" in the company's Ftg.ini and builds the SQL
// Server string with integrated security. Other kinds: the starting string.
QString BuildCompanyConnectionString(const QString &Template, const QString &CompanyPath, int Kind);

// The templates used for an empty Template.
extern const QString SqlServerIntegratedTemplate;
extern const QString SqlServerLoginTemplate;
extern const QString OleDbCompanyTemplate;
extern const QString OdbcCompanyTemplate;
