#pragma once
// Copies in-memory tables to and from delimited text files (one record per
// line) and the current record to and from one section of an INI file (one
// key per field, named exactly as the field). This is the only way the
// settings tables and table files reach the disk.
//
// Delimited files are written in Windows-1252 with CR LF, without a
// byte-order mark, when every character fits, else as UTF-8 with a mark; on
// reading, a byte-order mark selects UTF-8 or UTF-16, and a file without one
// is UTF-8 when it is valid UTF-8, else Windows-1252. A file is replaced
// through a unique temporary file under the writers' lock (safefile.h). Values are the fields' texts (locale decimal
// separator, "True" and "False", the locale's short date and long time); memo values are written with
// EscapeControlChars, so a memo never breaks a line.
//
// Values that contain the delimiter or a line break. The plain form has no
// quoting, so such a value would shift the values after it or split the
// record. A value that contains the delimiter, CR or LF, or that starts with
// a double quote, is therefore written between double quotes with every
// inner double quote doubled ("a;b" for a;b); its line breaks stay as they
// are, inside the quotes. On reading, a value that starts with a double
// quote is taken in that quoted form when it is one - the closing quote
// stands right before a delimiter or a line end, every inner quote is
// doubled, line ends inside belong to the value - and its content contains
// the delimiter, a line break or starts with a double quote; any other
// value is read as it stands, up to the next delimiter or line end. The
// plain form never put the delimiter or a line break into a value and memo
// values never hold a bare double quote (it is escaped), so files in the
// plain form read exactly as before; the one plain text read differently
// would be a string value that itself has that quoted form (a value that
// starts with a quote and whose quoted form closes on a later line).
//
// A load that fails half-way (a value a field cannot take, a text longer
// than its string field, a file that cannot be read) cancels the record it was filling, marks the table
// incomplete (TClientDataSet::Incomplete) and raises. Saving a table marked
// incomplete raises EDatabaseError and leaves the file untouched, so a
// half-loaded table never overwrites the file it came from.
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class TClientDataSet;
class TField;
class TIniFile;

// Appends the file's records after the rows already in the table. False
// when the file is missing or has no line (the table is not touched), true
// otherwise; the table is then on its first record. With the header flag the
// first line names the columns (matched ignoring case with each field's
// display label or name; unmatched columns are skipped).
bool LoadDataSetFromFile(TClientDataSet &dataSet, const QString &fileName, QChar delimiter, bool withHeader = false);
// Writes every visible record, in the table's order, replacing the file;
// the table is left after its last record. Raises EInOutError when the file
// cannot be written.
bool SaveDataSetToFile(TClientDataSet &dataSet, const QString &fileName, QChar delimiter, bool withHeader);

// Reads the section into the current record (appending one to an empty
// table) and posts it. A key that is missing or empty leaves its field as
// it is; an invalid whole number, Boolean, decimal or date does too.
bool LoadDataSetFromIni(TClientDataSet &dataSet, const QString &iniFileName, const QString &section);
// Writes one key per field from the current record (null fields as empty
// values); the file is written before this returns.
bool SaveDataSetToIni(TClientDataSet &dataSet, const QString &iniFileName, const QString &section);
// The same into an open INI file (inside a TIniFile::Update the section is
// written with the update's one write).
bool SaveDataSetToIni(TClientDataSet &dataSet, TIniFile &ini, const QString &section);

// The work on lists of lines, behind the file operations above.
bool LoadDataSetFromStrings(TClientDataSet &dataSet, const QStringList &lines, QChar delimiter, bool withHeader);
void SaveDataSetToStrings(TClientDataSet &dataSet, QStringList &lines, QChar delimiter, bool withHeader);
// Appends one record from one line: each field takes the value at its
// column (a missing column gives the empty value); posted when some field
// was assigned, else discarded.
void AppendDelimitedRecord(TClientDataSet &dataSet, const QString &line, QChar delimiter,
                           const std::vector<std::pair<TField *, int>> &fieldColumns);

// The values of one line, the records of a whole text (a quoted value may
// span lines), and one value in its written form (see above).
QStringList SplitDelimitedRecord(const QString &line, QChar delimiter);
QList<QStringList> SplitDelimitedText(const QString &text, QChar delimiter);
QString FormatDelimitedValue(const QString &value, QChar delimiter);
