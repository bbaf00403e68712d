#pragma once
// The commands of erpsim, the simulated ERP's tool:
//   erpsim install DIR                        an ERP installation in DIR
//   erpsim company DIR NAME [--demo] [--install INSTDIR]
//                                             a company in the folder DIR
//   erpsim show DIR TABLE                     the records of a table
// Each returns the exit code and writes its messages to out / err. Bad
// arguments are reported before anything is changed.
#include <ostream>
#include <string>
#include <vector>

namespace erpsim {

// The layout of an installation made by "erpsim install DIR".
struct InstallLayout {
    std::string root;
    std::string programFolder() const { return root + "/program"; }
    std::string commonFiles() const { return root + "/common"; }
    std::string companies() const { return root + "/companies"; }
    std::string admIni() const { return root + "/SPCSAdm.ini"; }
};

// The registry stand-in file: $KVARNLINK_REGISTRY, else
// $XDG_CONFIG_HOME/kvarnlink/registry.ini (XDG_CONFIG_HOME defaulting to
// ~/.config).
std::string registryFile();
// The registry key of the ERP's program entry.
inline constexpr const char *kAppPathsKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\SpcsAdm.exe";

int install(const std::vector<std::string> &args, const std::string &libraryFile, std::ostream &out, std::ostream &err);
int company(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
int show(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

// The demo data set of "erpsim company --demo", written into the open company.
void addDemoData();

} // namespace erpsim
