// erpsim: creates installations and companies of the simulated ERP and
// lists the records of a company's tables.
#include "platform/adk/erpsim/erpsimcommands.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Returns 2, the exit code for wrong usage, so that callers can print and return in one statement.
int usage(std::ostream &os)
{
    os << "usage:\n"
          "  erpsim install DIR                         create an ERP installation in DIR\n"
          "  erpsim company DIR NAME [--demo] [--install INSTDIR]\n"
          "                                             create a company in the folder DIR\n"
          "  erpsim show DIR TABLE                      list the records of a table (atKunder, atOrder, ...)\n";
    return 2;
}

// libadk.so beside this program.
std::string libraryBesideProgram()
{
    std::error_code ec;
    // The error_code overload reports failure without throwing; the path then falls back to the
    // current folder, giving "./libadk.so".
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path(".") : self.parent_path()).string() + "/libadk.so";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage(std::cerr);
    const std::string command = argv[1];
    // The range starts after the command name. The argc check above keeps it valid: with argc 2 it
    // is simply empty.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "install")
        return erpsim::install(args, libraryBesideProgram(), std::cout, std::cerr);
    if (command == "company")
        return erpsim::company(args, std::cout, std::cerr);
    if (command == "show")
        return erpsim::show(args, std::cout, std::cerr);
    if (command == "--help" || command == "-h" || command == "help")
        return usage(std::cout), 0;
    std::cerr << "erpsim: unknown command " << command << "\n";
    return usage(std::cerr);
}
