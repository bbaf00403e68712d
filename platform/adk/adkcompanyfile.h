#pragma once
// Where the simulated ERP keeps a company: the company folder holds the
// ERP's own settings file "Ftg.ini" and the company database, one SQLite
// file that is also what a file-based company's SQL connection opens.
namespace adksim {

inline constexpr const char *kCompanyDatabaseFile = "company.db";
inline constexpr const char *kCompanySettingsFile = "Ftg.ini";

} // namespace adksim
