#pragma once
// A small INI file editor for the ERP's own settings files (Ftg.ini,
// SPCSAdm.ini) and the registry stand-in: section and key names ignore
// letter case, other lines are kept as they are, text is stored as given
// (the callers decide the code page).
#include <string>
#include <vector>

namespace adksim {

class AdkIniFile {
public:
    // Reads the file; a missing file gives an empty one.
    explicit AdkIniFile(std::string path);

    bool exists() const { return m_exists; }
    std::string value(const std::string &section, const std::string &key, const std::string &def = {}) const;
    bool hasKey(const std::string &section, const std::string &key) const;
    void setValue(const std::string &section, const std::string &key, const std::string &value);
    void removeKey(const std::string &section, const std::string &key);
    // Writes the file (CR LF line ends) whole or not at all; false (errno
    // set) when it cannot be written.
    bool save() const;

private:
    int findSection(const std::string &section) const;
    int findKey(int sectionLine, const std::string &key) const;
    std::string m_path;
    std::vector<std::string> m_lines;
    bool m_exists = false;
};

} // namespace adksim
