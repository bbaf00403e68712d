/*
 * Carries out the erpsim commands: setting up an ERP installation, creating a company and listing
 * the records of a table. Each command checks its arguments and the file system before it changes
 * or opens anything, writes messages to the given streams and returns 0 for success, 1 for a
 * failure or 2 for wrong usage. Company data is reached only through the Adk calls and ErpRecord,
 * inside the lifetime of an OpenCompany. Paths and names are UTF-8 here and are converted to the
 * ANSI code page for the ini files and for AdkOpen.
 */
#include "platform/adk/erpsim/erpsimcommands.h"

#include "platform/adk/adkcompanyfile.h"
#include "platform/adk/adkexports.h"
#include "platform/adk/adkinifile.h"
#include "platform/adk/adkschema.h"
#include "platform/adk/adktext.h"
#include "platform/adk/erpsim/erpsimrecord.h"
#include "platform/adkcatalog/adkcatalog.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace erpsim {
namespace {

std::string absolute(const std::string &path)
{
    // When no absolute path can be formed, the path is used as given. Normalising works on the
    // text alone: "." and ".." are folded without looking at the disk, and symbolic links stay
    // unresolved.
    std::error_code ec;
    const fs::path p = fs::absolute(fs::path(path), ec);
    return (ec ? fs::path(path) : p).lexically_normal().string();
}

std::string withoutTrailingSlash(std::string path)
{
    // Normalising keeps a final slash, and callers append "/" and a file name themselves. The size
    // test leaves the root folder "/" intact.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool ensureFolder(const std::string &path, std::ostream &err)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec || !fs::is_directory(path)) {
        err << "erpsim: cannot create the folder " << path << ": " << ec.message() << "\n";
        return false;
    }
    return true;
}

// The company in the folder is open while this lives.
class OpenCompany {
public:
    explicit OpenCompany(const std::string &folder)
    {
        // If check throws, the object was never constructed, so its destructor and the AdkClose in
        // it do not run.
        const std::string ansi = adksim::utf8ToAnsi(folder);
        check(AdkOpen("", ansi.c_str()), "opening the company " + folder);
    }
    ~OpenCompany() { AdkClose(); }
    OpenCompany(const OpenCompany &) = delete;
    OpenCompany &operator=(const OpenCompany &) = delete;
};

std::string fieldName(int tableId, int field)
{
    char buf[201];
    char *p = buf;
    // The buffer has one byte more than the length passed, and starts as an empty string in case
    // the call leaves it unwritten. A failed call gives an empty name, which describe takes as a
    // field to skip.
    buf[0] = '\0';
    if (AdkGetFieldName(tableId, field, &p, 200).lRc != 0)
        return {};
    return adksim::ansiToUtf8(buf);
}

std::string fieldText(void *data, int field)
{
    char buf[201];
    char *p = buf;
    buf[0] = '\0';
    if (AdkGetStr(data, field, &p, 200).lRc != 0)
        return {};
    return adksim::ansiToUtf8(buf);
}

// Named fields of a table with their values, "name=value" separated by tabs;
// empty values are left out.
std::string describe(void *data, int tableId, int lastField)
{
    std::string line;
    for (int f = 0; f <= lastField; ++f) {
        const std::string name = fieldName(tableId, f);
        if (name.empty())
            continue;
        // The result of AdkGetType is not tested. If the call leaves type at 0, the field is
        // handled like one with no special type.
        int32_t type = 0;
        AdkGetType(data, f, &type);
        if (type == 6)
            continue; // rows are listed below their head
        const std::string value = fieldText(data, f);
        // For types 4 and 1 the text "0" counts as empty too; in other fields a "0" is printed.
        if (value.empty() || ((type == 4 || type == 1) && value == "0"))
            continue;
        if (!line.empty())
            line += "\t";
        line += name + "=" + value;
    }
    return line;
}

} // namespace

std::string registryFile()
{
    // This variable names the file itself, while the ones below name a folder to which the rest of
    // the path is added. A variable set to an empty text counts as unset. With only HOME=/home/x
    // the result is /home/x/.config/kvarnlink/registry.ini.
    if (const char *named = std::getenv("KVARNLINK_REGISTRY"); named && *named)
        return named;
    std::string config;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        config = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        config = std::string(home) + "/.config";
    else
        config = ".config";
    return config + "/kvarnlink/registry.ini";
}

int install(const std::vector<std::string> &args, const std::string &libraryFile, std::ostream &out, std::ostream &err)
{
    if (args.size() != 1 || args[0].empty()) {
        err << "erpsim: usage: erpsim install DIR\n";
        return 2;
    }
    InstallLayout layout{withoutTrailingSlash(absolute(args[0]))};
    std::error_code ec;
    if (fs::exists(layout.root, ec) && !fs::is_directory(layout.root, ec)) {
        err << "erpsim: " << layout.root << " exists and is not a folder\n";
        return 1;
    }
    // Tested before any folder is created, so a missing library leaves the disk as it was.
    if (!fs::is_regular_file(libraryFile, ec)) {
        err << "erpsim: the ERP library " << libraryFile << " was not found beside erpsim\n";
        return 1;
    }
    const std::string registry = registryFile();
    if (!ensureFolder(layout.programFolder(), err) || !ensureFolder(layout.commonFiles(), err)
        || !ensureFolder(layout.companies(), err) || !ensureFolder(fs::path(registry).parent_path().string(), err))
        return 1;
    // Overwriting lets install run again on the same folder to replace the library.
    fs::copy_file(libraryFile, layout.programFolder() + "/libadk.so", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        err << "erpsim: cannot copy the ERP library: " << ec.message() << "\n";
        return 1;
    }
    // The ERP's legacy settings file: program folder and last company.
    adksim::AdkIniFile adm(layout.admIni());
    // This path carries a final slash, unlike the folder values written to the registry below.
    adm.setValue("Prog", "ADMPath", adksim::utf8ToAnsi(layout.programFolder() + "/"));
    // A repeated install keeps the company path that is already recorded there.
    if (!adm.hasKey("Company", "Path"))
        adm.setValue("Company", "Path", "");
    // The registry entries that the installation locator reads.
    adksim::AdkIniFile reg(registry);
    auto put = [&reg](const char *name, const std::string &value) {
        reg.setValue(kAppPathsKey, name, adksim::utf8ToAnsi(value));
    };
    put("Path", layout.programFolder());
    put("InstallType", "Standard");
    put("AdmIni", layout.root);
    put("InstallOS", "Linux");
    put("AdkDll", layout.programFolder());
    put("CommonFiles", layout.commonFiles());
    put("DefaultCompanyPath", layout.companies());
    put("CommonApp", layout.commonFiles());
    // The registry is saved only after the settings file was, since a failure of the first save
    // skips the second.
    if (!adm.save() || !reg.save()) {
        err << "erpsim: cannot write " << layout.admIni() << " or " << registry << "\n";
        return 1;
    }
    out << "ERP installation in " << layout.root << "\n"
        << "  program folder  " << layout.programFolder() << "\n"
        << "  common files    " << layout.commonFiles() << "\n"
        << "  companies       " << layout.companies() << "\n"
        << "  registry        " << registry << "\n";
    return 0;
}

int company(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    std::vector<std::string> plain;
    bool demo = false;
    std::string installDir;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--demo") {
            demo = true;
        } else if (args[i] == "--install") {
            // The argument after --install is taken as the folder whatever it looks like, and the
            // loop skips it. Options may stand before, between or after the two plain arguments.
            if (i + 1 >= args.size()) {
                err << "erpsim: --install needs the installation folder\n";
                return 2;
            }
            installDir = args[++i];
        } else if (args[i].rfind("--", 0) == 0) {
            err << "erpsim: unknown option " << args[i] << "\n";
            return 2;
        } else {
            plain.push_back(args[i]);
        }
    }
    if (plain.size() != 2 || plain[0].empty() || plain[1].empty()) {
        err << "erpsim: usage: erpsim company DIR NAME [--demo] [--install INSTDIR]\n";
        return 2;
    }
    const std::string folder = withoutTrailingSlash(absolute(plain[0]));
    const std::string name = plain[1];
    if (name.size() > 50) {
        err << "erpsim: the company name is longer than 50 characters\n";
        return 2;
    }
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec)) {
        err << "erpsim: " << folder << " exists and is not a folder\n";
        return 1;
    }
    // Either file is enough to refuse the folder. This also protects existing data from undo
    // below, which deletes these same files: past this point they can only come from this run.
    if (fs::exists(folder + "/" + adksim::kCompanyDatabaseFile, ec)
        || fs::exists(folder + "/" + adksim::kCompanySettingsFile, ec)) {
        err << "erpsim: " << folder << " already holds a company\n";
        return 1;
    }
    InstallLayout layout{installDir.empty() ? std::string() : withoutTrailingSlash(absolute(installDir))};
    if (!installDir.empty() && !fs::is_regular_file(layout.admIni(), ec)) {
        err << "erpsim: " << layout.root << " is no ERP installation (no SPCSAdm.ini)\n";
        return 1;
    }
    // Must be read before ensureFolder creates the folder, because undo relies on it to know
    // whether the folder was there before.
    const bool newFolder = !fs::exists(folder, ec);
    if (!ensureFolder(folder, err))
        return 1;
    // A company that could not be made completely is taken away again.
    auto undo = [&] {
        // The error code overload keeps a file that does not exist, or cannot be removed, from
        // raising an exception during the clean-up.
        for (const char *name : {adksim::kCompanySettingsFile, adksim::kCompanyDatabaseFile})
            fs::remove(folder + "/" + name, ec);
        // SQLite keeps these two files beside a database in write-ahead logging mode. Left behind,
        // they would also keep the folder from being removed.
        fs::remove(folder + "/" + adksim::kCompanyDatabaseFile + "-wal", ec);
        fs::remove(folder + "/" + adksim::kCompanyDatabaseFile + "-shm", ec);
        // fs::remove deletes only an empty folder, so anything else that was put there survives.
        // Parent folders that ensureFolder created on the way stay.
        if (newFolder)
            fs::remove(folder, ec);
    };
    adksim::AdkIniFile ftg(folder + "/" + adksim::kCompanySettingsFile);
    const std::string ansiName = adksim::utf8ToAnsi(name);
    ftg.setValue("Company", "Name", ansiName);
    ftg.setValue("Company", "Exclusive", "0");
    ftg.setValue("Company", "CurrencyClient", "0");
    ftg.setValue("Company", "CurrencySupplier", "0");
    ftg.setValue("Byggtjanst", "Active", "0");
    ftg.setValue("DataSource", "DisplayName", ansiName);
    ftg.setValue("DataSource", "DisplayVersion", "2026.1");
    ftg.setValue("DataSource", "DisplayVariant", "Visma Administration 2000");
    ftg.setValue("Simulator", "Edition", "1");
    if (!ftg.save()) {
        err << "erpsim: cannot write " << folder << "/" << adksim::kCompanySettingsFile << "\n";
        undo();
        return 1;
    }
    try {
        // The company is declared before the record, so the record is destroyed first and the
        // company closes last. Both are gone by the time the handler below runs, so undo deletes
        // files that this process no longer has open through them.
        OpenCompany open(folder);
        ErpRecord settings(adkcat::tableInfo(adkcat::atInstallningar)->adkId);
        // The settings record is positioned on and then updated, not added: the schema set-up
        // gives a settings table its single record.
        check(AdkFirst(settings.data()), "settings");
        settings.text(0, name);
        settings.update();
        // Demo data is part of the same attempt, so an ErpError while adding it takes the whole
        // company away again.
        if (demo)
            addDemoData();
    } catch (const ErpError &e) {
        err << "erpsim: " << e.what() << "\n";
        undo();
        return 1;
    }
    // The installation's last company changes only once the new company is complete. If this save
    // fails the command returns 1, but the company stays in place.
    if (!installDir.empty()) {
        adksim::AdkIniFile adm(layout.admIni());
        adm.setValue("Company", "Path", adksim::utf8ToAnsi(folder + "/"));
        if (!adm.save()) {
            err << "erpsim: cannot write " << layout.admIni() << "\n";
            return 1;
        }
    }
    out << "Company \"" << name << "\" in " << folder << (demo ? " with demo data" : "") << "\n";
    return 0;
}

int show(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    if (args.size() != 2) {
        err << "erpsim: usage: erpsim show DIR TABLE\n";
        return 2;
    }
    const std::string folder = withoutTrailingSlash(absolute(args[0]));
    // A name is tried first and a decimal ADK table id second. Both lookups give the catalogue's
    // own table number, which is turned back into an ADK id through info->adkId below.
    int table = adkcat::tableByName(args[1].c_str());
    if (table <= 0) {
        char *end = nullptr;
        const long id = std::strtol(args[1].c_str(), &end, 10);
        // The number must fill the whole argument, so "12x" is refused instead of being read as
        // 12.
        if (!args[1].empty() && end && *end == '\0')
            table = adkcat::tableByAdkId(static_cast<int>(id));
    }
    if (table <= 0) {
        err << "erpsim: unknown table " << args[1] << " (use a name such as atKunder or an ADK table id)\n";
        return 2;
    }
    std::error_code ec;
    // Tested before opening, so a mistyped folder gets a clear message and AdkOpen is never called
    // on it.
    if (!fs::is_regular_file(folder + "/" + adksim::kCompanyDatabaseFile, ec)) {
        err << "erpsim: " << folder << " holds no company\n";
        return 1;
    }
    const adkcat::TableInfo *info = adkcat::tableInfo(table);
    try {
        OpenCompany open(folder);
        ErpRecord rec(info->adkId);
        const adksim::TableSchema *schema = adksim::AdkSchema::instance().byTable(table);
        // A negative rowTable means that the table has no rows. The null pointer then keeps the
        // row loop below from starting.
        const adksim::TableSchema *rows =
            schema->rowTable >= 0 ? adksim::AdkSchema::instance().byTable(schema->rowTable) : nullptr;
        int count = 0;
        // The walk ends at the first call whose lRc is not 0.
        for (AdkErrorRec e = AdkFirstEx(rec.data(), 1); e.lRc == 0; e = AdkNextEx(rec.data(), 1)) {
            ++count;
            out << describe(rec.data(), info->adkId, info->lastField) << "\n";
            // The number of rows is not asked for: the index rises from 0 until AdkGetData fails
            // or hands back no row. A head with two rows prints "row 0" and "row 1" and stops at
            // index 2.
            for (int i = 0; rows; ++i) {
                void *row = nullptr;
                if (AdkGetData(rec.data(), schema->rowsField, i, &row).lRc != 0 || !row)
                    break;
                out << "  row " << i << ": " << describe(row, rows->adkId, rows->lastField) << "\n";
            }
        }
        // Counts the records of the table itself; rows printed below a head are not included.
        out << count << " record(s) in " << info->name << "\n";
    } catch (const ErpError &e) {
        err << "erpsim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace erpsim
