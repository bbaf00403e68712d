/*
 * Checks that TClientDataSet records survive a trip through delimited text or an INI section, and
 * that the files hold exactly the expected bytes. A typical test fills a table from one of the
 * helpers, saves it, loads the file into a second table with the same fields and compares the
 * current records. Cursor position therefore matters: a delimited load leaves the table on its
 * first record, a save leaves it past the last. A load that hits a value it cannot convert marks
 * the table as incomplete, and saving is then refused so that the file keeps its contents.
 */
#include "foundation/datasetie.h"

#include "foundation/textutil.h"
#include "platform/dataset/clientdataset.h"
#include "platform/win/convert.h"
#include "platform/win/einouterror.h"
#include "platform/win/inifile.h"
#include "testenv.h"

#include <gtest/gtest.h>

namespace {

// Gives a table of text fields S0, S1 and so on, so a test can address a value by position or by
// name; strings(2) has S0 and S1.
std::unique_ptr<TClientDataSet> strings(int count)
{
    auto ds = std::make_unique<TClientDataSet>(QStringLiteral("Strings"));
    for (int i = 0; i < count; ++i)
        ds->AddField(QStringLiteral("S%1").arg(i), ftString, 50);
    ds->CreateDataSet();
    return ds;
}

// The named SQL queries table of the settings store.
std::unique_ptr<TClientDataSet> sqlQueries()
{
    auto ds = std::make_unique<TClientDataSet>(QStringLiteral("CDSExportSQLPrefs"));
    ds->AddField("SQL_QUERY_NAME", ftString, 50);
    ds->AddField("SQL_QUERY", ftMemo, 2048);
    ds->AddField("SQL_FILE_MANAGEMENT_TMPL", ftString, 1024);
    ds->AddField("SQL_FILE_DATE_FORMAT", ftString, 30);
    ds->AddField("SQL_INCLUDE_METADATA", ftBoolean);
    // The index sorts the records by name once it is made active below, which is why a saved file
    // can list them in another order than they were appended.
    ds->AddIndex("byName", "SQL_QUERY_NAME", ixUnique);
    ds->CreateDataSet();
    ds->SetIndexName("byName");
    return ds;
}

// One field of every type.
std::unique_ptr<TClientDataSet> allTypes()
{
    auto ds = std::make_unique<TClientDataSet>(QStringLiteral("AllTypes"));
    ds->AddField("NAMN", ftString, 60);
    ds->AddField("ANTAL", ftInteger);
    ds->AddField("LITEN", ftSmallint);
    ds->AddField("LOPNR", ftLargeint);
    ds->AddField("PRIS", ftFloat);
    ds->AddField("BELOPP", ftCurrency);
    ds->AddField("AKTIV", ftBoolean);
    ds->AddField("DATUM", ftDate);
    ds->AddField("TID", ftTime);
    ds->AddField("ANDRAD", ftDateTime);
    ds->AddField("TEXT", ftMemo);
    ds->CreateDataSet();
    return ds;
}

// Appends one record whose values are each chosen to break a careless conversion. The tests
// compare against these exact values, and some against their bytes, so a change here must be
// followed there.
void fillAllTypes(TClientDataSet &ds)
{
    ds.Append();
    // Holds the delimiter as well as letters outside ASCII, so both quoting and encoding are
    // exercised.
    ds.FieldByName("NAMN")->SetAsString("Åsa Öberg; Ärlig");
    ds.FieldByName("ANTAL")->SetAsInteger(-42);
    ds.FieldByName("LITEN")->SetAsInteger(7);
    // This is 2^53 + 1, the smallest positive integer a double cannot hold. Passing it through a
    // floating-point number on the way would give ...992.
    ds.FieldByName("LOPNR")->SetAsLargeInt(9007199254740993LL);
    // 12.375 is exact in binary while 99.95 is not, so the pair also shows whether enough digits
    // are written.
    ds.FieldByName("PRIS")->SetAsFloat(12.375);
    ds.FieldByName("BELOPP")->SetAsFloat(99.95);
    ds.FieldByName("AKTIV")->SetAsBoolean(true);
    ds.FieldByName("DATUM")->SetAsDateTime(win::EncodeDate(2024, 2, 29));
    ds.FieldByName("TID")->SetAsDateTime(win::EncodeTime(23, 59, 58));
    ds.FieldByName("ANDRAD")->SetAsDateTime(
        win::ComposeDateTime(win::EncodeDate(1999, 12, 31), win::EncodeTime(8, 1, 2)));
    // A delimiter, a line break, quotes, a backslash and a tab in one memo: written raw, the break
    // alone would split the record over two lines.
    ds.FieldByName("TEXT")->SetAsString("select * from kund;\r\nwhere namn = \"Å\\ä\"\tslut");
    ds.Post();
}

// Compares only the records the two tables currently stand on, so the caller must place both
// cursors first.
void expectSameValues(TClientDataSet &a, TClientDataSet &b)
{
    // Stops before the loop when the layouts differ, since the index runs over the fields of a and
    // is used on b too.
    ASSERT_EQ(a.FieldCount(), b.FieldCount());
    for (int i = 0; i < a.FieldCount(); ++i) {
        EXPECT_EQ(a.Fields(i)->Value(), b.Fields(i)->Value()) << a.Fields(i)->FieldName().toStdString();
        // Null is checked apart from the value, so a field that was null and came back as an empty
        // text or 0 is noticed.
        EXPECT_EQ(a.Fields(i)->IsNull(), b.Fields(i)->IsNull());
    }
}

// Only builds the path and creates no file, which the test of a missing file depends on.
QString tempFile(const QString &name) { return kvltest::makeTempDir(QStringLiteral("dsie")) + QLatin1Char('/') + name; }

// Gives the current record as text in field order. A null field shows as an empty string, so this
// cannot tell null from empty; where that matters the tests ask IsNull.
QStringList values(TClientDataSet &ds)
{
    QStringList out;
    for (int i = 0; i < ds.FieldCount(); ++i)
        out << ds.Fields(i)->AsString();
    return out;
}

} // namespace

TEST(DelimitedText, LinesGiveValuesByPosition)
{
    struct Case {
        const char *line;
        QStringList expected;
    };
    const Case cases[] = {
        {"a;;c", {"a", "", "c", ""}},
        {"a;b;c;d;e;f", {"a", "b", "c", "d"}}, // values beyond the last field are ignored
        {"", {"", "", "", ""}},
        {"x;y", {"x", "y", "", ""}},
        // Plain lines, written before values were quoted, read as they stand, quotes included.
        {"\"Hämta order\" från FTP;C:\\temp\\;\"abc\";d", {"\"Hämta order\" från FTP", "C:\\temp\\", "\"abc\"", "d"}},
        {"a;\"b;c\"", {"a", "b;c", "", ""}}, // the quoted form of a value holding the delimiter
    };
    for (const Case &c : cases) {
        auto ds = strings(4);
        ASSERT_TRUE(LoadDataSetFromStrings(*ds, {QString::fromUtf8(c.line)}, ';', false));
        // Even the empty line makes a record, with four empty values.
        EXPECT_EQ(ds->RecordCount(), 1);
        EXPECT_EQ(values(*ds), c.expected) << c.line;
    }
}

TEST(DelimitedText, PlainLinesSplitAsExtractDelimitedField)
{
    // Lines of the plain form, quotes in odd places included: the values are
    // exactly the fields ExtractDelimitedField gives.
    const char *lines[] = {"a;b;;d",  ";",     "\"x;y\"z", "\"open;\"\";b", "\"a\";\"\"", "C:\\x\\;\\\\srv\\;e",
                           "\"\"\"q", "\"\";;"};
    for (const char *l : lines) {
        const QString line = QString::fromUtf8(l);
        const QStringList split = SplitDelimitedRecord(line, ';');
        // The count is checked first because the loop below only sees values that exist and would
        // miss a lost empty one at the end. ";" must give two values, and "x;y"z also two, since a
        // quote followed by z does not close a quoted value.
        ASSERT_EQ(split.size(), line.count(';') + 1) << l;
        for (int i = 0; i < split.size(); ++i)
            EXPECT_EQ(split.at(i), ExtractDelimitedField(line, ";", i)) << l << " #" << i;
    }
}

TEST(DelimitedText, ValuesHoldingTheDelimiterOrAQuoteRoundTrip)
{
    // Delimiters and quotes at the start, in the middle, at the end and alone, plus spaces that
    // must not be trimmed.
    const QStringList tricky = {"a;b", "\"quoted\"", "\"", "\";\"", ";", "x\"y;z", "\"\"\"", "slut;", "  ;  "};
    auto ds = strings(2);
    // The fixed second value acts as a marker: if the first were split in the wrong place, its
    // remains would land in S1.
    for (const QString &v : tricky)
        ds->AppendRecord({v, "efter"});
    QStringList lines;
    SaveDataSetToStrings(*ds, lines, ';', false);
    auto back = strings(2);
    LoadDataSetFromStrings(*back, lines, ';', false);
    ASSERT_EQ(back->RecordCount(), tricky.size());
    // No First is needed, as the load has left the table on its first record.
    for (const QString &v : tricky) {
        EXPECT_EQ(back->FieldByName("S0")->AsString(), v);
        EXPECT_EQ(back->FieldByName("S1")->AsString(), "efter") << v.toStdString();
        back->Next();
    }
    // Values without a delimiter or a leading quote are written unchanged.
    EXPECT_EQ(FormatDelimitedValue("a\"b", ';'), "a\"b");
    EXPECT_EQ(FormatDelimitedValue("a;b", ';'), "\"a;b\"");
}

// Line breaks in a memo are written as the two characters \r and \n, and a backslash is doubled.
// Without the doubling, a memo holding C:\rad would come back with a carriage return in place of
// \r.
TEST(DelimitedText, MemoStaysOnOneLine)
{
    struct Case {
        QString memo;
        QString written;
    };
    const Case cases[] = {
        {"rad 1\r\nrad 2 \\ slut", "rad 1\\r\\nrad 2 \\\\ slut"},
        {"rad 1\nrad 2", "rad 1\\nrad 2"},
        {"select a;b", "\"select a;b\""},
    };
    for (const Case &c : cases) {
        auto ds = sqlQueries();
        ds->AppendRecord({"q", c.memo, "", "", false});
        QStringList lines;
        SaveDataSetToStrings(*ds, lines, ';', false);
        ASSERT_EQ(lines.size(), 1);
        // The two empty strings leave nothing between their delimiters, and the boolean is written
        // as a word. The third case gives q;"select a;b";;;False.
        EXPECT_EQ(lines.at(0), "q;" + c.written + ";;;False");
        auto back = sqlQueries();
        LoadDataSetFromStrings(*back, lines, ';', false);
        EXPECT_EQ(back->FieldByName("SQL_QUERY")->AsString(), c.memo);
    }
}

TEST(DelimitedText, FileRoundTripIsWindows1252WithCrLf)
{
    const QString path = tempFile("sqlqueries.txt");
    auto ds = sqlQueries();
    ds->AppendRecord({"Kunder", "select * from kund\r\nwhere ort = 'Örebro';", "kund_%s.xml", "yyyyMMdd", true});
    ds->AppendRecord({"Artiklar", "select artnr from art", "", "", false});
    ASSERT_TRUE(SaveDataSetToFile(*ds, path, ';', false));
    EXPECT_TRUE(ds->Eof()); // left after the last record
    // Held in index order; memo escaped; the query with ';' quoted; 1252 bytes.
    EXPECT_EQ(kvltest::readFile(path),
              QByteArray("Artiklar;select artnr from art;;;False\r\n"
                         "Kunder;\"select * from kund\\r\\nwhere ort = '\xD6rebro';\";kund_%s.xml;yyyyMMdd;True\r\n"));
    auto back = sqlQueries();
    ASSERT_TRUE(LoadDataSetFromFile(*back, path, ';'));
    EXPECT_EQ(back->RecordCount(), 2);
    // The cursor is on the first record after a load, ready for reading.
    EXPECT_EQ(back->RecNo(), 1);
    ASSERT_TRUE(back->Locate("SQL_QUERY_NAME", "Kunder"));
    // The save left ds past its last record, so it has to be moved to the same record as back
    // before they can be compared.
    ds->Locate("SQL_QUERY_NAME", "Kunder");
    expectSameValues(*ds, *back);
    // Saving what was loaded gives the same bytes.
    const QByteArray first = kvltest::readFile(path);
    // Writes over the same path, which also shows that a save replaces the file and does not add
    // to it.
    SaveDataSetToFile(*back, path, ';', false);
    EXPECT_EQ(kvltest::readFile(path), first);
}

TEST(DelimitedText, EveryTypeRoundTrips)
{
    const QString path = tempFile("all.txt");
    auto ds = allTypes();
    fillAllTypes(*ds);
    // In this second record only the name is set. The other ten fields are null and must come back
    // as null, not as 0, False or an empty date.
    ds->Append();
    ds->FieldByName("NAMN")->SetAsString("tom rad");
    ds->Post();
    SaveDataSetToFile(*ds, path, ';', true);
    auto back = allTypes();
    ASSERT_TRUE(LoadDataSetFromFile(*back, path, ';', true));
    ASSERT_EQ(back->RecordCount(), 2);
    // Brings ds back from the end after the save; back already stands on its first record.
    ds->First();
    expectSameValues(*ds, *back);
    back->Next();
    ds->Next();
    expectSameValues(*ds, *back);
    EXPECT_TRUE(back->FieldByName("ANTAL")->IsNull());
}

TEST(DelimitedText, HeaderMatchesLabelsAndNamesIgnoringCase)
{
    TClientDataSet ds("CDSExportCustomerPricelistData");
    // The label differs from the name, so the KUNDNUMMER column below can only be matched through
    // the label.
    ds.AddField("customernumber", ftString, 30)->SetDisplayLabel("Kundnummer");
    ds.AddField("customername", ftString, 60);
    ds.AddField("lopnr", ftLargeint);
    ds.AddField("agreementref", ftString, 30);
    ds.CreateDataSet();
    ds.AppendRecord({"K0", "redan här", 1, ""});
    // Columns are tied to fields by the header, not by position: 5 goes to lopnr, x is dropped
    // since no field is called okänd, K1 goes to customernumber and Åsa to customername. The empty
    // header value ends the matching, so y is not stored. The last line is short and leaves
    // customername empty.
    const QStringList lines = {"LOPNR;okänd;KUNDNUMMER;CustomerName;;agreementref", "5;x;K1;Åsa;;y", "6;x;K2"};
    ASSERT_TRUE(LoadDataSetFromStrings(ds, lines, ';', true));
    ASSERT_EQ(ds.RecordCount(), 3); // appended after the row already there
    ds.Last();
    EXPECT_EQ(values(ds), QStringList({"K2", "", "6", ""})); // agreementref lies after the empty header value
    ds.Prior();
    EXPECT_EQ(values(ds), QStringList({"K1", "Åsa", "5", ""}));
    // Header only: no record.
    auto other = strings(2);
    // True tells that the lines were handled, not that a record was added.
    EXPECT_TRUE(LoadDataSetFromStrings(*other, {"S0"}, ';', true));
    EXPECT_TRUE(other->IsEmpty());
    // A header that matches no field adds no record.
    EXPECT_TRUE(LoadDataSetFromStrings(*other, {"X", "a"}, ';', true));
    EXPECT_TRUE(other->IsEmpty());
}

TEST(DelimitedText, ReadsByteOrderMarksAndEveryLineEnd)
{
    struct Case {
        QByteArray bytes;
        QStringList first;
    };
    // The first case has a UTF-8 mark, which must not become part of the first value, and ends its
    // lines with a lone CR, a lone LF and nothing. The second has no mark and the byte C5, which
    // is Å in Windows-1252. Its final line end must not add a fourth record.
    const Case cases[] = {
        {QByteArray("\xEF\xBB\xBF\xC3\x85sa;1\rBo;2\nCe;3"), {"Åsa", "1"}},
        {QByteArray("\xC5sa;1\r\nBo;2\r\nCe;3\r\n"), {"Åsa", "1"}},
    };
    for (const Case &c : cases) {
        const QString path = tempFile("t.txt");
        kvltest::writeFile(path, c.bytes);
        auto ds = strings(2);
        ASSERT_TRUE(LoadDataSetFromFile(*ds, path, ';'));
        EXPECT_EQ(ds->RecordCount(), 3);
        EXPECT_EQ(values(*ds), c.first);
    }
}

// Both cases return false and change nothing. The table is not marked as incomplete either, so it
// can still be saved.
TEST(DelimitedText, MissingOrEmptyFileLeavesTheTable)
{
    auto ds = strings(2);
    ds->AppendRecord({"kvar", ""});
    EXPECT_FALSE(LoadDataSetFromFile(*ds, tempFile("saknas.txt"), ';'));
    const QString empty = tempFile("tom.txt");
    kvltest::writeFile(empty, QByteArray());
    EXPECT_FALSE(LoadDataSetFromFile(*ds, empty, ';'));
    EXPECT_EQ(ds->RecordCount(), 1);
    EXPECT_FALSE(ds->Incomplete());
}

TEST(DelimitedText, FailedLoadIsReportedAndTheFileIsNotOverwritten)
{
    const QString path = tempFile("rules.txt");
    // The third value of Regel2 is no integer, so the load stops there: Regel1 has been stored,
    // Regel2 is dropped half filled and Regel3 is never reached.
    const QByteArray original("Regel1;Hämtar;1\r\nRegel2;Skickar;tva\r\nRegel3;x;2\r\n");
    kvltest::writeFile(path, original);
    TClientDataSet rules("Rules");
    rules.AddField("RuleName", ftString, 50);
    rules.AddField("RULE_DESCRIPTION", ftString, 1024);
    rules.AddField("RULE_IMPORT_OR_EXPORT", ftInteger);
    rules.CreateDataSet();
    try {
        LoadDataSetFromFile(rules, path, ';');
        FAIL() << "loaded";
    } catch (const EFieldConvertError &e) {
        EXPECT_EQ(e.fieldName(), "RULE_IMPORT_OR_EXPORT");
        EXPECT_EQ(e.value(), "tva");
    }
    EXPECT_EQ(rules.State(), dsBrowse); // the half-filled record is gone
    EXPECT_EQ(rules.RecordCount(), 1);
    EXPECT_TRUE(rules.Incomplete());
    EXPECT_TRUE(rules.IncompleteReason().contains("tva"));
    // Saving now would leave a file with Regel1 alone, so the save throws before the file is
    // touched.
    EXPECT_THROW(SaveDataSetToFile(rules, path, ';', false), EDatabaseError);
    EXPECT_EQ(kvltest::readFile(path), original);
    // Emptying the table for a fresh start clears the mark.
    rules.EmptyDataSet();
    EXPECT_FALSE(rules.Incomplete());
    // A table without records can be saved too and counts as a success.
    EXPECT_TRUE(SaveDataSetToFile(rules, tempFile("other.txt"), ';', false));
}

TEST(IniSection, BooleanAndEmptyValues)
{
    struct Case {
        const char *value;
        bool before;
        bool after;
    };
    // A number is true unless it is 0, and hexadecimal counts: 0x10 is 16 and so true. An empty
    // value and a word such as yes leave the field as it was, which is why each is tried from both
    // true and false.
    const Case cases[] = {
        {"", true, true},   {"", false, false},  {"0", true, false},    {"1", false, true},
        {"5", false, true}, {"yes", true, true}, {"yes", false, false}, {"0x10", false, true},
    };
    for (const Case &c : cases) {
        const QString path = tempFile("Kvarnlink.ini");
        kvltest::writeFile(path, QByteArray("[importorders]\r\nIGNORE_EMPTY_TEXTROWS=") + c.value + "\r\n");
        TClientDataSet ds("CDSImportOrderPrefs");
        ds.AddField("IGNORE_EMPTY_TEXTROWS", ftBoolean);
        ds.CreateDataSet();
        ds.AppendRecord({c.before});
        // The section is written in lower case in the file and asked for in upper case, so the
        // lookup must ignore case.
        LoadDataSetFromIni(ds, path, "IMPORTORDERS");
        EXPECT_EQ(ds.Fields(0)->AsBoolean(), c.after) << c.value << " from " << c.before;
        EXPECT_EQ(ds.State(), dsBrowse);
    }
}

// Booleans become 1 and 0 here, not the words used in delimited text. A null keeps its key with
// nothing after the equals sign, and the float is written with the decimal separator of the
// current format settings, a comma.
TEST(IniSection, SavedForms)
{
    const QString path = tempFile("Kvarnlink.ini");
    TClientDataSet ds("T");
    ds.AddField("FLAG", ftBoolean);
    ds.AddField("OFF", ftBoolean);
    ds.AddField("NUM", ftInteger);
    ds.AddField("EMPTY_NUM", ftInteger);
    ds.AddField("PRICE", ftFloat);
    ds.AddField("MEMO", ftMemo);
    ds.CreateDataSet();
    ds.AppendRecord({true, false, 10, QVariant(), 2.5, "a\r\nb"});
    SaveDataSetToIni(ds, path, "general");
    EXPECT_EQ(kvltest::readFile(path),
              QByteArray("[general]\r\nFLAG=1\r\nOFF=0\r\nNUM=10\r\nEMPTY_NUM=\r\nPRICE=2,5\r\nMEMO=a\\r\\nb\r\n"));
}

// A load into an empty table appends one record, while a table that has a record gets that one
// changed, so the count is 1 both times.
TEST(IniSection, LoadAppendsOrChangesTheRecord)
{
    const QString path = tempFile("Kvarnlink.ini");
    kvltest::writeFile(path, "[exportorders]\r\nORDER_MODE=3\r\nSEARCH_ORDER_CDX=\r\nHEX=0x1F\r\nBAD=12a\r\n");
    auto make = [] {
        auto ds = std::make_unique<TClientDataSet>("CDSExportOrderPrefs");
        ds->AddField("ORDER_MODE", ftInteger);
        ds->AddField("SEARCH_ORDER_CDX", ftSmallint);
        ds->AddField("HEX", ftInteger);
        ds->AddField("BAD", ftInteger);
        ds->AddField("MISSING", ftString, 10);
        ds->CreateDataSet();
        return ds;
    };
    auto empty = make();
    LoadDataSetFromIni(*empty, path, "exportorders");
    EXPECT_EQ(empty->RecordCount(), 1);
    EXPECT_EQ(empty->State(), dsBrowse);
    EXPECT_EQ(values(*empty), QStringList({"3", "", "31", "", ""}));

    auto defaults = make();
    // Only usable values replace the defaults: 0 becomes 3 and 0 becomes 31 from 0x1F. 10 stays
    // because its key is empty, 4 because 12a is no integer, and kvar because the key is not in
    // the file.
    defaults->AppendRecord({0, 10, 0, 4, "kvar"});
    LoadDataSetFromIni(*defaults, path, "exportorders");
    EXPECT_EQ(defaults->RecordCount(), 1);
    EXPECT_EQ(values(*defaults), QStringList({"3", "10", "31", "4", "kvar"}));
}

TEST(IniSection, FloatFromAnotherLocaleFallsBack)
{
    const QString path = tempFile("Kvarnlink.ini");
    TClientDataSet ds("T");
    ds.AddField("PRICE", ftFloat);
    ds.AddField("WHEN", ftDateTime);
    ds.CreateDataSet();
    ds.AppendRecord({12.5, win::EncodeDate(2024, 1, 2)});
    SaveDataSetToIni(ds, path, "s"); // written with a decimal comma
    const win::FormatSettings saved = win::FormatSettings::current();
    win::FormatSettings point = saved;
    // With a point as separator the stored text 12,5 is no longer a number, and the date format
    // does not fit the stored date either.
    point.decimalSeparator = '.';
    point.shortDateFormat = "dd/MM/yyyy";
    win::FormatSettings::setCurrent(point);
    ds.Edit();
    // Values unlike those in the file, so that a kept value can be told from a loaded one.
    ds.FieldByName("PRICE")->SetAsFloat(1);
    ds.FieldByName("WHEN")->SetAsDateTime(5);
    ds.Post();
    LoadDataSetFromIni(ds, path, "s");
    EXPECT_EQ(ds.FieldByName("PRICE")->AsFloat(), 1.0);
    EXPECT_EQ(ds.FieldByName("WHEN")->AsDateTime(), 5.0);
    // The settings outlive this test's table; left changed, they would alter how later tests write
    // floats and dates.
    win::FormatSettings::setCurrent(saved);
    // The same file read under the settings it was written with gives 12.5 again.
    LoadDataSetFromIni(ds, path, "s");
    EXPECT_EQ(ds.FieldByName("PRICE")->AsFloat(), 12.5);
}

TEST(IniSection, EveryTypeRoundTripsByteExact)
{
    const QString path = tempFile("Kvarnlink.ini");
    // A comment and a foreign section already in the file, which the save must keep byte for byte
    // while adding its own section after them.
    kvltest::writeFile(path, "; beh\xE5lls\r\n[other]\r\nKEY=v\r\n");
    auto ds = allTypes();
    fillAllTypes(*ds);
    SaveDataSetToIni(*ds, path, "alltypes");
    const QByteArray bytes = kvltest::readFile(path);
    // The literal is split after \xD6 because a hex escape takes in every hex digit that follows,
    // and berg begins with two of them.
    EXPECT_TRUE(bytes.startsWith("; beh\xE5lls\r\n[other]\r\nKEY=v\r\n[alltypes]\r\nNAMN=\xC5sa \xD6"
                                 "berg; \xC4rlig\r\n"));
    // In an INI value quotes and tabs are escaped as well as line breaks and backslashes, so the
    // whole memo stays on the line of its key.
    EXPECT_TRUE(bytes.contains("TEXT=select * from kund;\\r\\nwhere namn = \\\"\xC5\\\\\xE4\\\"\\tslut\r\n"));
    EXPECT_FALSE(bytes.contains('\n' + QByteArray("where")));
    auto back = allTypes();
    LoadDataSetFromIni(*back, path, "ALLTYPES");
    expectSameValues(*ds, *back);
    // Saving the loaded record again writes the same bytes.
    SaveDataSetToIni(*back, path, "alltypes");
    EXPECT_EQ(kvltest::readFile(path), bytes);
}

// A large integer field is stricter than the integer field in the test of defaults: abc raises an
// error and does not leave the old value standing. The record is still taken out of edit mode, and
// the mark on the table keeps a later save from writing over abc.
TEST(IniSection, ConversionErrorMarksTheTable)
{
    const QString path = tempFile("Kvarnlink.ini");
    const QByteArray original("[identities]\r\nLOPNR_EXPORT_ORDER=abc\r\nLOPNR_EXPORT_BEST=4\r\n");
    kvltest::writeFile(path, original);
    TClientDataSet ds("CDSLopnr");
    ds.AddField("LOPNR_EXPORT_ORDER", ftLargeint);
    ds.AddField("LOPNR_EXPORT_BEST", ftLargeint);
    ds.CreateDataSet();
    ds.AppendRecord({0, 0});
    EXPECT_THROW(LoadDataSetFromIni(ds, path, "identities"), EFieldConvertError);
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_TRUE(ds.Incomplete());
    EXPECT_THROW(SaveDataSetToIni(ds, path, "identities"), EDatabaseError);
    EXPECT_EQ(kvltest::readFile(path), original);
}

// String fields (rule and step descriptions, customer names) may hold line
// breaks: the record stays whole in the file and loads back unchanged.
TEST(DelimitedText, LineBreaksInStringValuesKeepTheRecordWhole)
{
    // Lone CR and LF must come back as they were, not turned into CR LF. The last value has
    // letters that Windows-1252 lacks, so this file can only be kept in UTF-8.
    const QStringList tricky = {"rad 1\r\nrad 2", "bara\nLF",       "bara\rCR",   "\r\n",
                                "slut\n",         "\"citat\"\r\n;", "a;\"b\"\nc", "Łódź_日本\r\nКиев"};
    const QString path = tempFile("rules.txt");
    auto ds = strings(3);
    for (const QString &v : tricky)
        ds->AppendRecord({"före", v, "efter"});
    ASSERT_TRUE(SaveDataSetToFile(*ds, path, ';', false));
    auto back = strings(3);
    ASSERT_TRUE(LoadDataSetFromFile(*back, path, ';'));
    ASSERT_EQ(back->RecordCount(), tricky.size());
    back->First();
    for (const QString &v : tricky) {
        EXPECT_EQ(values(*back), QStringList({"före", v, "efter"})) << v.toStdString();
        back->Next();
    }
    // With a header, as the customer price-list data is kept.
    auto prices = strings(2);
    // The break lies in the first column of the first record after the header, so the header line
    // and the record must still be told apart.
    prices->AppendRecord({"Kund\r\nAB", "1"});
    ASSERT_TRUE(SaveDataSetToFile(*prices, path, ';', true));
    auto pricesBack = strings(2);
    ASSERT_TRUE(LoadDataSetFromFile(*pricesBack, path, ';', true));
    ASSERT_EQ(pricesBack->RecordCount(), 1);
    EXPECT_EQ(values(*pricesBack), QStringList({"Kund\r\nAB", "1"}));
}

TEST(DelimitedText, OldPlainFilesReadAsBefore)
{
    // Unclosed or plain quotes of the plain form are values as they stand;
    // every line is a record.
    const QString path = tempFile("old.txt");
    // An opening quote that is never closed must not swallow the next line, so "open and "e stay
    // ordinary values. The blank line between \n and \r\n counts as a record of empty values,
    // which makes five.
    kvltest::writeFile(path, "\"open;b;c\r\n\"x\"y;b;c\r\n\"plain\";b;c\n\r\nd\xF6;\"e;f\r\n");
    auto ds = strings(3);
    ASSERT_TRUE(LoadDataSetFromFile(*ds, path, ';'));
    ASSERT_EQ(ds->RecordCount(), 5);
    const QList<QStringList> expected = {
        {"\"open", "b", "c"}, {"\"x\"y", "b", "c"}, {"\"plain\"", "b", "c"}, {"", "", ""}, {"dö", "\"e", "f"}};
    for (const QStringList &row : expected) {
        EXPECT_EQ(values(*ds), row);
        ds->Next();
    }
}

TEST(DelimitedText, EncodingFollowsTheText)
{
    const QString path = tempFile("enc.txt");
    auto ds = strings(1);
    ds->AppendRecord({"Örebro €"});
    SaveDataSetToFile(*ds, path, ';', false);
    // Both Ö and the euro sign exist in Windows-1252 as single bytes, D6 and 80, so the file stays
    // in that encoding without a mark.
    EXPECT_EQ(kvltest::readFile(path), QByteArray("\xD6rebro \x80\r\n"));
    // One value outside Windows-1252 is enough to move the whole file to UTF-8 with a mark, the
    // first record included.
    ds->AppendRecord({"Łódź_日本"});
    SaveDataSetToFile(*ds, path, ';', false);
    const QByteArray bytes = kvltest::readFile(path);
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // A question mark is what a lossy conversion would typically put in place of a letter it
    // cannot write.
    EXPECT_FALSE(bytes.contains('?'));
    auto back = strings(1);
    LoadDataSetFromFile(*back, path, ';');
    back->Last();
    EXPECT_EQ(back->Fields(0)->AsString(), QStringLiteral("Łódź_日本"));
    // UTF-8 without a mark (written by an editor) reads as UTF-8.
    kvltest::writeFile(path, "F\xC3\xB6retag\n");
    auto utf8 = strings(1);
    // C3 B6 is ö in UTF-8 but would read as two characters in Windows-1252, so the reader has to
    // decide from the bytes.
    LoadDataSetFromFile(*utf8, path, ';');
    EXPECT_EQ(utf8->Fields(0)->AsString(), QStringLiteral("Företag"));
}
