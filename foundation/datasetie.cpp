/*
 * Moves table rows between memory and two text forms, delimited records and INI sections. A
 * delimited load runs from the decoded text through readRecord, which splits it into values, and
 * loadRecords, which maps columns to fields, to appendValues, which posts one row per record. A
 * save walks the rows and quotes values by the same needsQuotes rule that the reader tests. The
 * INI functions work on the current record and pick a conversion by field type. A failed file or
 * INI load marks the table incomplete, and saves to disk check that mark before they write.
 */
#include "foundation/datasetie.h"

#include "foundation/exceptiontext.h"
#include "foundation/textutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/ansicodepage.h"
#include "platform/win/convert.h"
#include "platform/win/einouterror.h"
#include "platform/win/exception.h"
#include "platform/win/inifile.h"
#include "platform/win/safefile.h"
#include "platform/win/textfile.h"

#include <QFile>

namespace {

const QChar kQuote = QLatin1Char('"');

// Called before a save writes anything, so a refused save leaves the target as it was. An unnamed
// table appears as "The table" in the message.
void checkComplete(const TClientDataSet &dataSet, const QString &target)
{
    if (dataSet.Incomplete()) {
        throw EDatabaseError(QStringLiteral("%1 was not loaded completely and is not saved to %2: %3")
                                 .arg(dataSet.Name().isEmpty() ? QStringLiteral("The table") : dataSet.Name(), target,
                                      dataSet.IncompleteReason()));
    }
}

// Leaves the table out of a record that a failed load was filling and marks
// it, so that it is not saved over its file.
void abandonLoad(TClientDataSet &dataSet, const QString &source, const std::exception &e)
{
    // A row still in edit or insert would otherwise stay open with half its fields set. Cancel
    // drops just that row; rows posted earlier in the same load stay in the table, which is why
    // the mark below is needed.
    if (dataSet.State() == dsEdit || dataSet.State() == dsInsert) {
        try {
            dataSet.Cancel();
        } catch (const std::exception &) {
            // The load's own error is the one to report.
        }
    }
    dataSet.MarkIncomplete(source + QStringLiteral(": ") + messageOf(e));
}

// Types that the INI functions read and write as an int. A numeric type missing both here and in
// isFloat would be handled as text, with the length check for strings.
bool isSmallInteger(TFieldType t) { return t == ftSmallint || t == ftInteger || t == ftWord; }

bool isFloat(TFieldType t) { return t == ftFloat || t == ftCurrency; }

bool isDate(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }

} // namespace

namespace {

bool isLineEnd(QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); }

// Decides for both directions: the writer quotes when this is true, and the reader accepts the
// quoted form only when its content would have been quoted. Changing the rule therefore changes
// how existing files are read. A quote in the middle needs nothing: a"b stays a"b, while "ab
// becomes """ab".
bool needsQuotes(const QString &content, QChar delimiter)
{
    return content.contains(delimiter) || content.startsWith(kQuote) || content.contains(QLatin1Char('\r'))
        || content.contains(QLatin1Char('\n'));
}

// Reads one record from text at pos (a line, or more than one when a quoted
// value holds line ends) and moves pos past its line end.
QStringList readRecord(const QString &text, qsizetype &pos, QChar delimiter)
{
    QStringList values;
    const qsizetype n = text.size();
    for (;;) {
        // With ; as delimiter, "a;b";c closes at index 4 before a delimiter and gives a;b, then c.
        // "x" y closes before a space and "abc" holds nothing that needs quotes, so both are read
        // below as plain text with their quotes kept. pos stays on the opening quote until the
        // quoted form is accepted.
        if (pos < n && text.at(pos) == kQuote) {
            // Try the quoted form.
            QString content;
            qsizetype i = pos + 1;
            bool closed = false;
            while (i < n) {
                const QChar c = text.at(i);
                if (c == kQuote) {
                    // A doubled quote stands for one and must be tested before the closing quote,
                    // or """x" would end at its second character.
                    if (i + 1 < n && text.at(i + 1) == kQuote) {
                        content.append(kQuote);
                        i += 2;
                        continue;
                    }
                    // A single quote ends the scan either way; it counts as closing only at the
                    // end of the text, before a delimiter or before a line end. If the text runs
                    // out first, closed stays false.
                    closed = i + 1 == n || text.at(i + 1) == delimiter || isLineEnd(text.at(i + 1));
                    break;
                }
                content.append(c);
                ++i;
            }
            if (closed && needsQuotes(content, delimiter)) {
                values.append(content);
                pos = i + 1; // past the closing quote
                if (pos < n && text.at(pos) == delimiter) {
                    ++pos;
                    continue;
                }
                break;
            }
        }
        qsizetype end = pos;
        while (end < n && text.at(end) != delimiter && !isLineEnd(text.at(end)))
            ++end;
        values.append(text.mid(pos, end - pos));
        pos = end;
        // After a delimiter the loop goes round once more even at the end of the text, so a; gives
        // two values, a and an empty one.
        if (pos < n && text.at(pos) == delimiter) {
            ++pos;
            continue;
        }
        break;
    }
    // Past the line end (CR, LF or CR LF).
    if (pos < n && text.at(pos) == QLatin1Char('\r')) {
        ++pos;
        if (pos < n && text.at(pos) == QLatin1Char('\n'))
            ++pos;
    } else if (pos < n && text.at(pos) == QLatin1Char('\n')) {
        ++pos;
    }
    return values;
}

} // namespace

QString FormatDelimitedValue(const QString &value, QChar delimiter)
{
    if (!needsQuotes(value, delimiter))
        return value;
    QString out;
    out.reserve(value.size() + 4);
    out.append(kQuote);
    for (QChar c : value) {
        if (c == kQuote)
            out.append(kQuote);
        out.append(c);
    }
    out.append(kQuote);
    return out;
}

QStringList SplitDelimitedRecord(const QString &line, QChar delimiter)
{
    qsizetype pos = 0;
    return readRecord(line, pos, delimiter);
}

QList<QStringList> SplitDelimitedText(const QString &text, QChar delimiter)
{
    QList<QStringList> records;
    qsizetype pos = 0;
    // Each pass consumes at least one character, so the loop ends. A final line end adds no
    // record, but a blank line between others gives a record with one empty value.
    while (pos < text.size())
        records.append(readRecord(text, pos, delimiter));
    return records;
}

namespace {

void appendValues(TClientDataSet &dataSet, const QStringList &values,
                  const std::vector<std::pair<TField *, int>> &fieldColumns)
{
    // The row is opened before its values are checked, so an exception below leaves it in insert
    // state. LoadDataSetFromFile cancels it through abandonLoad; a caller coming through the
    // string functions has to do that itself.
    dataSet.Append();
    bool assigned = false;
    for (const auto &[field, column] : fieldColumns) {
        QString value = column < values.size() ? values.at(column) : QString();
        if (field->IsBlob())
            value = UnescapeControlChars(value);
        // The field would cut a longer text, and the next save would write
        // it back cut: the file is not taken.
        const TFieldType type = field->DataType();
        if ((type == ftString || type == ftWideString) && field->Size() > 0 && value.size() > field->Size())
            throw Exception(QStringLiteral("värdet av %1 är för långt: %2 tecken, högst %3")
                                .arg(field->FieldName())
                                .arg(value.size())
                                .arg(field->Size()));
        field->SetAsString(value);
        assigned = true;
    }
    if (assigned)
        dataSet.Post();
    else
        dataSet.Cancel();
}

bool loadRecords(TClientDataSet &dataSet, const QList<QStringList> &records, bool withHeader)
{
    if (records.isEmpty())
        return false;
    std::vector<std::pair<TField *, int>> fieldColumns;
    int first = 0;
    if (!withHeader) {
        for (int i = 0; i < dataSet.FieldCount(); ++i)
            fieldColumns.emplace_back(dataSet.Fields(i), i);
    } else {
        QStringList names = records.at(0);
        // Names after the first blank one are ignored: Id;Name;;Note maps just Id and Name.
        const qsizetype empty = names.indexOf(QString());
        if (empty >= 0)
            names = names.mid(0, empty);
        for (int i = 0; i < dataSet.FieldCount(); ++i) {
            TField *f = dataSet.Fields(i);
            // The first column that fits wins, so a repeated name has no effect the second time.
            // Fields without a matching column are left out of the mapping and are not assigned.
            for (int c = 0; c < names.size(); ++c) {
                if (names.at(c).compare(f->DisplayLabel(), Qt::CaseInsensitive) == 0
                    || names.at(c).compare(f->FieldName(), Qt::CaseInsensitive) == 0) {
                    fieldColumns.emplace_back(f, c);
                    break;
                }
            }
        }
        first = 1;
    }
    for (qsizetype i = first; i < records.size(); ++i)
        appendValues(dataSet, records.at(i), fieldColumns);
    dataSet.First();
    return true;
}

} // namespace

void AppendDelimitedRecord(TClientDataSet &dataSet, const QString &line, QChar delimiter,
                           const std::vector<std::pair<TField *, int>> &fieldColumns)
{
    appendValues(dataSet, SplitDelimitedRecord(line, delimiter), fieldColumns);
}

// Takes each string as one record, so a quoted value with line breaks has to be inside one string,
// as SaveDataSetToStrings produces it. Joined file text must go through SplitDelimitedText
// instead.
bool LoadDataSetFromStrings(TClientDataSet &dataSet, const QStringList &lines, QChar delimiter, bool withHeader)
{
    QList<QStringList> records;
    records.reserve(lines.size());
    for (const QString &line : lines)
        records.append(SplitDelimitedRecord(line, delimiter));
    return loadRecords(dataSet, records, withHeader);
}

// Adds to what lines holds already and moves the table's cursor from the first row to the end
// without restoring it. One entry stands for one record and may contain line breaks inside quotes.
void SaveDataSetToStrings(TClientDataSet &dataSet, QStringList &lines, QChar delimiter, bool withHeader)
{
    const int count = dataSet.FieldCount();
    if (withHeader)
        lines.append(dataSet.GetFieldNames().join(delimiter));
    dataSet.First();
    QString line;
    while (!dataSet.Eof()) {
        line.clear();
        for (int i = 0; i < count; ++i) {
            const TField *f = dataSet.Fields(i);
            if (i > 0)
                line.append(delimiter);
            // Escaping comes before quoting; a load undoes them in the reverse order.
            const QString text = f->IsBlob() ? EscapeControlChars(f->AsString()) : f->AsString();
            line.append(FormatDelimitedValue(text, delimiter));
        }
        lines.append(line);
        dataSet.Next();
    }
}

bool LoadDataSetFromFile(TClientDataSet &dataSet, const QString &fileName, QChar delimiter, bool withHeader)
{
    // A missing file is no failure: the check sits outside the try block, so the table is not
    // marked incomplete.
    if (!QFile::exists(fileName))
        return false;
    try {
        QFile f(fileName);
        if (!f.open(QIODevice::ReadOnly))
            throw EInOutError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
        const QByteArray bytes = f.readAll();
        // readAll has no way to signal an error itself, so a partly read file would otherwise pass
        // for a shorter one.
        if (f.error() != QFileDevice::NoError)
            throw EInOutError(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, f.errorString()));
        return loadRecords(dataSet, SplitDelimitedText(win::decodeSettingsText(bytes), delimiter), withHeader);
    } catch (const std::exception &e) {
        abandonLoad(dataSet, fileName, e);
        throw;
    }
}

bool SaveDataSetToFile(TClientDataSet &dataSet, const QString &fileName, QChar delimiter, bool withHeader)
{
    checkComplete(dataSet, fileName);
    QStringList lines;
    SaveDataSetToStrings(dataSet, lines, delimiter, withHeader);
    const QByteArray bytes = win::encodeSettingsText(win::joinLines(lines));
    QString error;
    if (!win::saveFileSafely(fileName, bytes, &error))
        throw EInOutError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, error));
    return true;
}

bool LoadDataSetFromIni(TClientDataSet &dataSet, const QString &iniFileName, const QString &section)
{
    const TIniFile ini(iniFileName);
    try {
        if (dataSet.IsEmpty())
            dataSet.Append();
        else if (dataSet.State() != dsEdit && dataSet.State() != dsInsert)
            dataSet.Edit();
        for (int i = 0; i < dataSet.FieldCount(); ++i) {
            TField *f = dataSet.Fields(i);
            // The field's own text is the default for a missing key. For a Boolean that is True or
            // False, which TryStrToInt refuses, so the field stays as it is.
            const QString text = ini.ReadString(section, f->FieldName(), f->AsString());
            if (text.isEmpty())
                continue;
            const TFieldType type = f->DataType();
            if (isSmallInteger(type) || type == ftBoolean) {
                int v = 0;
                if (!win::TryStrToInt(text, v))
                    continue;
                if (type == ftBoolean) {
                    f->SetAsBoolean(v != 0);
                } else {
                    try {
                        // Caught here because one number out of range must not end the load of the
                        // whole section.
                        f->SetAsInteger(v);
                    } catch (const EFieldConvertError &) {
                        // Out of the field's range: an invalid number, which
                        // leaves the field as it was.
                    }
                }
            } else if (isFloat(type)) {
                double v = 0;
                if (win::TryStrToFloat(text, v))
                    f->SetAsFloat(v);
            } else if (isDate(type)) {
                TDateTime v = 0;
                if (win::TryStrToDateTime(text, v))
                    f->SetAsDateTime(v);
            } else if (f->IsBlob()) {
                f->SetAsString(UnescapeControlChars(text));
            } else {
                // The field would cut a longer text, and the next save would
                // write it back cut: the section is not taken.
                if (f->Size() > 0 && text.size() > f->Size())
                    throw Exception(QStringLiteral("värdet av %1 är för långt: %2 tecken, högst %3")
                                        .arg(f->FieldName())
                                        .arg(text.size())
                                        .arg(f->Size()));
                f->SetAsString(text);
            }
        }
        if (dataSet.State() == dsEdit || dataSet.State() == dsInsert)
            dataSet.Post();
    } catch (const std::exception &e) {
        abandonLoad(dataSet, iniFileName + QStringLiteral(" [") + section + QLatin1Char(']'), e);
        throw;
    }
    return true;
}

bool SaveDataSetToIni(TClientDataSet &dataSet, const QString &iniFileName, const QString &section)
{
    TIniFile ini(iniFileName);
    return SaveDataSetToIni(dataSet, ini, section);
}

bool SaveDataSetToIni(TClientDataSet &dataSet, TIniFile &ini, const QString &section)
{
    checkComplete(dataSet, ini.FileName() + QStringLiteral(" [") + section + QLatin1Char(']'));
    QList<std::pair<QString, QString>> keys;
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        const TField *f = dataSet.Fields(i);
        const TFieldType type = f->DataType();
        QString value;
        // Null is tested first, so a null number is written as an empty value and not as a digit.
        // Whole numbers and Booleans are written as plain digits because the load parses both with
        // TryStrToInt.
        if (f->IsNull())
            value = QString();
        else if (isSmallInteger(type))
            value = QString::number(f->AsInteger());
        else if (type == ftBoolean)
            value = f->AsBoolean() ? QStringLiteral("1") : QStringLiteral("0");
        else if (f->IsBlob())
            value = EscapeControlChars(f->AsString());
        else
            value = f->AsString();
        keys.append({f->FieldName(), value});
    }
    // One write of the file for the section (or none inside an update of
    // the whole file): complete when written, as after one write per key.
    ini.WriteStrings(section, keys);
    return true;
}
