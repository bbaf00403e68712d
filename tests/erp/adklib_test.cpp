// The ERP library binding against fake libraries built in the test tree.
#include "erp/adklib.h"
#include "foundation/exceptiontext.h"
#include "foundation/winutil.h"
#include "platform/win/formatsettings.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>

#include <dlfcn.h>

#include <cstring>

namespace {

// The folder macro is joined to "/" by literal concatenation, so the build must define it as a
// string literal. The variant names a subfolder that holds one fake library.
QString fakeFolder(const char *variant) { return QStringLiteral(KVL_FAKEADK_DIR "/") + QLatin1String(variant); }

// Gives every fake library the version of the test.
void useVersion(int major, int minor, int release = 0, int build = 0)
{
    // The reader is installed process-wide and outlives this call, so the lambda captures the four
    // numbers by value. It ignores the path and reports success, which gives whatever library is
    // loaded next this version.
    SetAdkFileVersionReader([=](const QString &, int parts[4]) {
        parts[0] = major;
        parts[1] = minor;
        parts[2] = release;
        parts[3] = build;
        return true;
    });
}

// Whether each export is bound, by plain name.
std::map<std::string, bool> boundMap()
{
    std::map<std::string, bool> m;
    const TAdkEntries &e = AdkEntries();
// The export list is expanded once per entry, so an export added to the list shows up in the map
// without a change here. Keys are the undecorated names; the decorated name and the type are not
// used.
#define KVL_COLLECT(name, decorated, type) m[#name] = e.name != nullptr;
    KVL_ADK_EXPORTS(KVL_COLLECT)
#undef KVL_COLLECT
    return m;
}

// Walks the whole export list, so it also catches a single entry left over from a partial bind.
bool nothingBound()
{
    for (const auto &[name, bound] : boundMap())
        if (bound)
            return false;
    return true;
}

// Binding state and version reader are shared by the whole process, so each test must leave both
// as it found them. Tests that use control() must set m_folder first, which loadFull() does.
class AdkLibTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Runs after a failed ASSERT too, so a library left loaded cannot make the next test's
        // load a no-op. The empty function then brings back reading the version from the library
        // itself.
        FreeAdkLibrary();
        SetAdkFileVersionReader({});
    }

    // A control function of the loaded fake.
    template <typename Fn>
    Fn control(const char *name)
    {
        // RTLD_NOLOAD opens nothing new: it gives a handle only if this file is already loaded, so
        // the control function acts on the same instance the entries point into. The handle adds a
        // reference that dlclose drops again. The returned pointer stays usable only while the
        // loader keeps the library, so fetch it again after a free.
        void *h = dlopen(QFile::encodeName(AdkLibraryFileName(m_folder)).constData(), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(h, nullptr);
        void *p = dlsym(h, name);
        dlclose(h);
        return reinterpret_cast<Fn>(p);
    }

    // Loads the complete fake. The default 17.1 is high enough for AdkOpen2, the entry with the
    // highest gate in the BindingRules table; pass a lower version to get null entries. The
    // function must return void because ASSERT_TRUE returns from it.
    void loadFull(int major = 17, int minor = 1)
    {
        m_folder = fakeFolder("full");
        useVersion(major, minor);
        ASSERT_TRUE(LoadAdkLibrary(m_folder, QString()));
        control<void (*)()>("FakeAdkReset")();
    }

    // Folder of the loaded fake, from which control() builds the file name to look up.
    QString m_folder;
};

} // namespace

TEST(AdkLibNames, ElfNameAndLibraryFile)
{
    // The decorated form is an underscore, the name, "@" and a byte count; only the name in the
    // middle is looked up in the ELF library.
    EXPECT_EQ(AdkElfExportName("_AdkOpen@8"), QByteArray("AdkOpen"));
    EXPECT_EQ(AdkElfExportName("_AdkGetCustomerPrice@36"), QByteArray("AdkGetCustomerPrice"));
    EXPECT_EQ(AdkLibraryFileName(QStringLiteral("/opt/erp")), QStringLiteral("/opt/erp/libadk.so"));
    EXPECT_EQ(AdkLibraryFileName(QStringLiteral("/opt/erp/")), QStringLiteral("/opt/erp/libadk.so"));
    // Major sits above the low 16 bits, so comparing two numbers compares major first and then
    // minor: 4.2 gives 262146.
    EXPECT_EQ(AdkVersionNumber(4, 2), 4u * 65536u + 2u);
}

TEST_F(AdkLibTest, BindingRules)
{
    // One load attempt. The two lists need not cover all exports; they name the ones the row is
    // about. When error is set the lists are not read, because the loop goes on to the next row
    // after checking the message.
    struct Case {
        const char *variant;
        int version[4];
        std::vector<std::string> bound;   // must be bound
        std::vector<std::string> unbound; // must stay null
        const char *error;                // expected load error, or null
    };
    const Case cases[] = {
        // 4.2 exports: present and absent on exactly 4.2, absent on 4.3.
        {"full", {4, 2, 0, 0}, {"AdkOpen", "AdkOpenEx", "AdkResetStruct", "AdkGetAdmSizeEx"}, {"AdkFindEx"}, nullptr},
        {"no42", {4, 2, 0, 0}, {"AdkOpen", "AdkClose"}, {"AdkOpenEx", "AdkResetStruct", "AdkGetAdmSizeEx"}, nullptr},
        {"no42",
         {4, 3, 0, 0},
         {},
         {},
         "Kunde inte hitta funktion: _AdkOpenEx@12.\r\n"
         "Visma Integration version 4.2 eller högre krävs och du har version 4.3."},
        // Below the minimum nothing is bound, present or not.
        {"full",
         {4, 1, 0, 0},
         {"AdkOpen"},
         {"AdkOpenEx", "AdkResetStruct", "AdkGetAdmSizeEx", "AdkFindEx", "AdkNextEx", "AdkGetCustomerPrice"},
         nullptr},
        // 4.4 exports: missing on exactly 4.4 is silent, on 4.5 an error, on 4.3 not looked at.
        {"no44", {4, 4, 0, 0}, {"AdkNextEx", "AdkGetCustomerPrice"}, {"AdkFindEx"}, nullptr},
        {"no44", {4, 3, 0, 0}, {"AdkOpenEx"}, {"AdkFindEx", "AdkNextEx"}, nullptr},
        {"no44",
         {4, 5, 0, 0},
         {},
         {},
         "Kunde inte hitta funktion: _AdkFindEx@8.\r\n"
         "Visma Integration version 4.4 eller högre krävs och du har version 4.5."},
        // Exports every version must have.
        {"nofind", {4, 4, 0, 0}, {}, {}, "Kunde inte hitta funktion: _AdkFind@4."},
        // Text gates.
        {"full", {5, 0, 0, 0}, {"AdkFindEx"}, {"AdkGetVariant", "AdkGetSie", "AdkFind2", "AdkOpen2"}, nullptr},
        {"full", {5, 0, 1, 0}, {"AdkGetVariant", "AdkGetSie"}, {"AdkFind2", "AdkGetVersion", "AdkOpen2"}, nullptr},
        {"novariant", {5, 0, 0, 0}, {"AdkFindEx"}, {"AdkGetVariant"}, nullptr},
        {"novariant", {5, 0, 1, 0}, {}, {}, "Kunde inte hitta funktion: _AdkGetVariant@20."},
        {"full", {5, 1, 0, 0}, {"AdkGetVariant"}, {"AdkFind2", "AdkLongToDateTime", "AdkGetVersion"}, nullptr},
        {"full",
         {5, 1, 0, 1},
         {"AdkFind2", "AdkLongToDateTime", "AdkDateTimeToLong", "AdkGetTimestampField", "AdkGetBookingYearId",
          "AdkGetVersion"},
         {"AdkOpen2"},
         nullptr},
        {"full", {17, 0, 9, 9}, {"AdkGetVersion"}, {"AdkOpen2"}, nullptr},
        {"full", {17, 1, 0, 0}, {"AdkOpen2"}, {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + std::to_string(c.version[0]) + "." + std::to_string(c.version[1])
                     + "." + std::to_string(c.version[2]) + "." + std::to_string(c.version[3]));
        useVersion(c.version[0], c.version[1], c.version[2], c.version[3]);
        if (c.error) {
            try {
                LoadAdkLibrary(fakeFolder(c.variant), QString());
                // Reached only if the load returns normally, with true or false; both count as a
                // failure here.
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error &e) {
                // The expected texts hold Swedish letters in narrow literals, so they are decoded
                // as UTF-8 before the comparison.
                EXPECT_EQ(messageOf(e), QString::fromUtf8(c.error));
            }
            // No half-bound library stays behind.
            EXPECT_FALSE(AdkLibraryLoaded());
            EXPECT_TRUE(nothingBound());
            continue;
        }
        ASSERT_TRUE(LoadAdkLibrary(fakeFolder(c.variant), QString()));
        // Lookups go through at(), which throws on an unknown key, so a misspelt export name in
        // the table fails the test instead of passing as unbound.
        const auto m = boundMap();
        for (const std::string &name : c.bound)
            EXPECT_TRUE(m.at(name)) << name;
        for (const std::string &name : c.unbound)
            EXPECT_FALSE(m.at(name)) << name;
        // Needed before the next row: while a library is loaded, a further load keeps the old
        // entries and the row would test nothing.
        FreeAdkLibrary();
        EXPECT_TRUE(nothingBound());
    }
}

TEST_F(AdkLibTest, LoadsOnceAndAgainAfterFree)
{
    useVersion(4, 4);
    ASSERT_TRUE(LoadAdkLibrary(fakeFolder("full"), QString()));
    EXPECT_NE(AdkEntries().AdkOpenEx, nullptr);
    EXPECT_EQ(AdkVersionText(), QStringLiteral("4.4.0.0"));
    EXPECT_EQ(EnvironmentInfoValue(QStringLiteral("Adk.dll ver")), QStringLiteral("4.4.0.0"));
    // The environment value holds the folder that was passed in, not the full path of the library
    // file.
    EXPECT_EQ(EnvironmentInfoValue(QStringLiteral("Adk.dll")), fakeFolder("full"));
    // A second load binds nothing: the entries still point into the first library.
    useVersion(4, 2);
    // The call still returns true, so true means that a library is available, not that this folder
    // was loaded.
    ASSERT_TRUE(LoadAdkLibrary(fakeFolder("no42"), QString()));
    EXPECT_NE(AdkEntries().AdkOpenEx, nullptr);
    FreeAdkLibrary();
    EXPECT_FALSE(AdkLibraryLoaded());
    EXPECT_TRUE(nothingBound());
    ASSERT_TRUE(LoadAdkLibrary(fakeFolder("no42"), QString()));
    // "no42" has no AdkOpenEx and 4.2 tolerates that, so the null entry proves that the free made
    // the loader take both the new folder and the new version.
    EXPECT_EQ(AdkEntries().AdkOpenEx, nullptr);
}

TEST_F(AdkLibTest, ReadsTheVersionTheLibraryCarries)
{
    // With no reader set, the version has to come from the fake library itself.
    SetAdkFileVersionReader({});
    ASSERT_TRUE(LoadAdkLibrary(fakeFolder("full"), QStringLiteral("17.1")));
    EXPECT_EQ(AdkVersionText(), QStringLiteral("17.1.0.3"));
    // The installed version keeps only major and minor, here 17 * 65536 + 1. The build number 3 is
    // visible in the text alone.
    EXPECT_EQ(AdkInstalledVersion(), AdkVersionNumber(17, 1));
    EXPECT_NE(AdkEntries().AdkOpen2, nullptr);
}

TEST_F(AdkLibTest, RequiredVersionAndMissingLibrary)
{
    // Two kinds of failure are kept apart: a library that is too old raises, while one that cannot
    // be loaded returns false and leaves its reason in AdkLoadErrorText(). A version equal to the
    // required one is accepted.
    useVersion(4, 4);
    try {
        LoadAdkLibrary(fakeFolder("full"), QStringLiteral("5.0"));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(messageOf(e),
                  QStringLiteral("Det här programmet kräver att Visma Integration version 5.0 eller högre är "
                                 "installerad. Aktuell version 4.4.0.0"));
    }
    EXPECT_FALSE(AdkLibraryLoaded());
    EXPECT_TRUE(LoadAdkLibrary(fakeFolder("full"), QStringLiteral("4.4")));
    FreeAdkLibrary();

    EXPECT_FALSE(LoadAdkLibrary(fakeFolder("nosuchvariant"), QString()));
    EXPECT_FALSE(AdkLoadErrorText().isEmpty());
    EXPECT_FALSE(AdkLibraryLoaded());
}

TEST_F(AdkLibTest, UnboundCallsRaiseWithTheWrapperName)
{
    // Nothing loaded at all.
    try {
        AdkClose();
        ADD_FAILURE();
    } catch (const EAdkException &e) {
        // AdkClose takes no parameters, and its heading has no colon after the name; the wrappers
        // with parameters below do have one.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error occured in AdkClose\r\n\r\n"))) << e.what();
        EXPECT_TRUE(e.message().contains(QStringLiteral("_AdkClose@0")));
    }
    QByteArray name;
    try {
        // The message lists the input values 12 and 7 in order. The output argument is left out of
        // it.
        AdkGetFieldName(12, 7, name);
        ADD_FAILURE();
    } catch (const EAdkException &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error occured in AdkGetFieldName:\r\n\r\n")));
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("\r\n\r\nParameters\r\nDatabase: 12\r\nField: 7")));
    }
    // An optional export that this version lacks.
    loadFull(4, 4);
    try {
        AdkOpen2("sys", "ftg", "user", "pw");
        ADD_FAILURE();
    } catch (const EAdkException &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Error occured in AdkOpen2:\r\n\r\n")));
    }
    // This wrapper does not raise when its export is null: it returns code 607. The start value -5
    // shows that the output is left untouched, which a start value of 0 could not tell from a
    // reset.
    std::int32_t field = -5;
    EXPECT_EQ(AdkGetTimestampField(TAdkData{}, field).lRc, 607);
    EXPECT_EQ(field, -5);
}

TEST_F(AdkLibTest, DatesCrossAsTheLibrarysOwnText)
{
    loadFull();
    auto setDate = control<void (*)(int32_t, int32_t)>("FakeAdkSetDate");
    auto setText = control<void (*)(const char *)>("FakeAdkSetDateText");
    auto setToLong = control<void (*)(int32_t, int32_t)>("FakeAdkSetToLong");
    auto lastText = control<const char *(*)()>("FakeAdkLastText");
    auto setCalls = control<int (*)()>("FakeAdkSetDateCalls");
    // No structure was created for this handle; 0x1 is merely a non-null value and must not be
    // dereferenced.
    const TAdkData data{0, reinterpret_cast<void *>(0x1)};
    // A TDateTime counts days from 1899-12-30, which makes 2019-03-07 day 43531. The time of day
    // is the fraction.
    const double march7 = QDate(1899, 12, 30).daysTo(QDate(2019, 3, 7));

    // Starts at 99 so that the 0 below proves the wrapper clears the output when the library
    // reports an error. The error code itself passes through in lRc.
    TDateTime value = 99;
    setDate(0, 103);
    EXPECT_EQ(AdkGetDate(data, 3, value).lRc, 103);
    EXPECT_EQ(value, 0);

    setDate(20190307, 0);
    setText("2019-03-07");
    EXPECT_EQ(AdkGetDate(data, 3, value).lRc, 0);
    EXPECT_EQ(value, march7);

    // The number 20190307 is still set in the fake, yet the result is 0, so the value is taken
    // from the text and unreadable text gives 0.
    setText("abcd-ef-gh");
    AdkGetDate(data, 3, value);
    EXPECT_EQ(value, 0);

    setText("2019-03-07 13:45:30");
    AdkGetDateTime(data, 3, value);
    // 13:45:30 is 49530 seconds, about 0.5733 of a day. That fraction is not exact in binary,
    // hence the comparison with a small tolerance.
    EXPECT_DOUBLE_EQ(value, march7 + (13 * 3600 + 45 * 60 + 30) / 86400.0);

    // Whatever the locale, the library gets yyyy-mm-dd.
    win::FormatSettings us = win::FormatSettings::current();
    // The format settings are process-wide, so the saved copy must be put back before the test
    // ends.
    const win::FormatSettings saved = us;
    us.shortDateFormat = QStringLiteral("M/d/yyyy");
    us.decimalSeparator = QLatin1Char('.');
    win::FormatSettings::setCurrent(us);
    // Sets the number and the error code that the fake's text-to-date conversion hands back. The
    // wrapper passes the text through that conversion and stores the resulting number in the
    // field.
    setToLong(20190307, 0);
    EXPECT_EQ(AdkSetDate(data, 3, march7).lRc, 0);
    EXPECT_STREQ(lastText(), "2019-03-07");
    EXPECT_EQ(setCalls(), 1);
    EXPECT_EQ(control<int32_t (*)()>("FakeAdkLastSetDate")(), 20190307);
    AdkSetDateTime(data, 3, march7 + 0.5);
    EXPECT_STREQ(lastText(), "2019-03-07 12:00:00");
    win::FormatSettings::setCurrent(saved);

    // A date the library refuses leaves the field alone and says so.
    setToLong(0, 208);
    EXPECT_EQ(AdkSetDate(data, 3, march7).lRc, 208);
    EXPECT_EQ(AdkSetDateTime(data, 3, march7 + 0.25).lRc, 208);
    // One call came from AdkSetDate and one from AdkSetDateTime above. The two refused dates add
    // none, so the count stays at 2.
    EXPECT_EQ(setCalls(), 2);

    // An empty date-and-time may convert to 0; a real one may not.
    setToLong(0, 0);
    EXPECT_NO_THROW(AdkSetDateTime(data, 3, 0));
    try {
        AdkSetDateTime(data, 3, march7);
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(messageOf(e),
                  QStringLiteral("AdkDateTimeToLong() returnerade \"0\" när datumet \"2019-03-07 00:00:00\" skulle "
                                 "bearbetas."));
    }
}

TEST_F(AdkLibTest, TextBuffersAndValues)
{
    loadFull();
    const TAdkData data{0, reinterpret_cast<void *>(0x1)};
    control<void (*)(const char *)>("FakeAdkSetStrValue")(std::string(300, 'x').c_str());
    QByteArray value = "old";
    AdkGetStr(data, 1, value);
    // Of the 300 characters only 200 arrive, and nothing of "old" remains.
    EXPECT_EQ(value, QByteArray(200, 'x'));

    bool b = false;
    AdkGetBool(data, 1, b);
    EXPECT_TRUE(b);
    AdkGetBool(data, 2, b); // only 1 is true
    EXPECT_FALSE(b);

    // Database 3 is carried over from the created rows to the handles taken out of them, so
    // callers need not set it again.
    TAdkData rows = AdkCreateDataRow(3, 2);
    EXPECT_EQ(rows.DatabaseID, 3);
    EXPECT_TRUE(AdkDataAssigned(rows));
    TAdkData row = AdkGetDataRow(rows, 1);
    EXPECT_EQ(row.DatabaseID, 3);
    TAdkData nested;
    AdkGetData(rows, 40, 1, nested);
    EXPECT_EQ(nested.DatabaseID, 3);
    AdkDeleteStruct(rows);
    // Deleting also resets the caller's handle to unassigned with database -1, so a later check
    // can see that it is gone.
    EXPECT_FALSE(AdkDataAssigned(rows));
    EXPECT_EQ(rows.DatabaseID, -1);

    std::int32_t code = 0;
    QByteArray program;
    // One variable takes both numeric results because only the program text is checked.
    AdkGetVariant(code, code, program, "/opt/erp/gem");
    EXPECT_EQ(program, QByteArray("Fake"));
    std::int32_t major = 0, minor = 0;
    AdkGetVersion(major, minor);
    EXPECT_EQ(major, 17);
}

TEST_F(AdkLibTest, FormatAdkError)
{
    loadFull();
    auto setErrorText = control<void (*)(int, const char *)>("FakeAdkSetErrorText");
    // The texts are requested by number: 0 is the message, 1 the table's file name and 2 the
    // field. The table is shown without its extension, so "KUND.DBF" becomes "KUND".
    setErrorText(0, "Posten finns redan");
    setErrorText(1, "KUND.DBF");
    setErrorText(2, "12");

    // Code 0 means no error and gives an empty text, even though table and field are filled in.
    EXPECT_EQ(FormatAdkError(AdkErrorRec{0, 3, 4, 0, 0}, QString()), QString());
    // Without a table or field those parts are dropped. The two spaces after the colon remain
    // because the caller's prefix is empty.
    EXPECT_EQ(FormatAdkError(AdkErrorRec{5, ADK_NO_TABLE, ADK_NO_FIELD, 0, 0}, QString()),
              QStringLiteral("Visma Integration felkod 5:  Posten finns redan."));
    EXPECT_EQ(FormatAdkError(AdkErrorRec{5, 0, ADK_NO_FIELD, 0, 0}, QStringLiteral("Kund 7:")),
              QStringLiteral("Visma Integration felkod 5: Kund 7: Posten finns redan. Tabell \"KUND\""));

    QStringList names;
    for (int i = 0; i < 20; ++i)
        names << QStringLiteral("Fält%1").arg(i);
    // The field text "12" is numeric, so it is used as an index into the names: entry 12 is
    // "Fält12", with the index in brackets. Without a list the index is its own label.
    const AdkErrorRec withField{5, 0, 12, 0, 0};
    EXPECT_EQ(FormatAdkError(withField, QString(), &names),
              QStringLiteral("Visma Integration felkod 5:  Posten finns redan. Tabell \"KUND\" Fält \"Fält12\" (12)"));
    EXPECT_EQ(FormatAdkError(withField, QString()),
              QStringLiteral("Visma Integration felkod 5:  Posten finns redan. Tabell \"KUND\" Fält \"12\" (12)"));
    // An index beyond the names keeps the index as its label.
    names = names.mid(0, 5);
    EXPECT_TRUE(FormatAdkError(withField, QString(), &names).endsWith(QStringLiteral(" Fält \"12\" (12)")));
    // Texts from the library are Windows-1252; a field named by text is its own label.
    setErrorText(2, "F\xe4lt");
    EXPECT_TRUE(FormatAdkError(withField, QString(), &names).endsWith(QStringLiteral(" Fält \"Fält\" (Fält)")));
    EXPECT_EQ(AdkErrorTableName(AdkErrorRec{5, ADK_NO_TABLE, 0, 0, 0}), QString());
    EXPECT_EQ(AdkErrorFieldName(AdkErrorRec{5, 0, ADK_NO_FIELD, 0, 0}), QString());
}
