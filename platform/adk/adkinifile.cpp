/*
 * Edits an INI file as a plain list of lines: the constructor reads them, look-ups scan them from
 * the top, and changes stay in memory until save writes the list back. No parsed index is kept, so
 * comments, blank lines and unknown text survive a round trip. A look-up first finds the section's
 * line and then searches for the key from there to the next section header. Line indexes hold only
 * until the next insertion or removal.
 */
#include "platform/adk/adkinifile.h"

#include "platform/win/atomicwrite.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace adksim {
namespace {

std::string trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool sameName(const std::string &a, const std::string &b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The name is set only when the line is a header. Spaces outside and inside the brackets are
// dropped, so " [ Simulator ] " gives "Simulator".
bool isSection(const std::string &line, std::string *name)
{
    const std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    *name = trim(t.substr(1, t.size() - 2));
    return true;
}

} // namespace

AdkIniFile::AdkIniFile(std::string path) : m_path(std::move(path))
{
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return;
    m_exists = true;
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode leaves the CR of a CR LF pair on the line. It is taken off here because save
        // adds its own.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_lines.push_back(line);
    }
}

int AdkIniFile::findSection(const std::string &section) const
{
    std::string name;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (isSection(m_lines[i], &name) && sameName(name, section))
            return static_cast<int>(i);
    }
    return -1;
}

// Stops at the next header, so a key of the same name in a later section is not found. The first
// match wins, and a line is split at its first '=', so a value may hold more of them.
int AdkIniFile::findKey(int sectionLine, const std::string &key) const
{
    std::string name;
    for (std::size_t i = static_cast<std::size_t>(sectionLine) + 1; i < m_lines.size(); ++i) {
        if (isSection(m_lines[i], &name))
            break;
        const auto eq = m_lines[i].find('=');
        if (eq != std::string::npos && sameName(trim(m_lines[i].substr(0, eq)), key))
            return static_cast<int>(i);
    }
    return -1;
}

std::string AdkIniFile::value(const std::string &section, const std::string &key, const std::string &def) const
{
    const int s = findSection(section);
    if (s < 0)
        return def;
    const int k = findKey(s, key);
    if (k < 0)
        return def;
    const std::string &line = m_lines[static_cast<std::size_t>(k)];
    return trim(line.substr(line.find('=') + 1));
}

bool AdkIniFile::hasKey(const std::string &section, const std::string &key) const
{
    const int s = findSection(section);
    return s >= 0 && findKey(s, key) >= 0;
}

void AdkIniFile::setValue(const std::string &section, const std::string &key, const std::string &value)
{
    int s = findSection(section);
    if (s < 0) {
        // A blank line sets the new section apart, unless the list is empty or already ends with
        // one.
        if (!m_lines.empty() && !trim(m_lines.back()).empty())
            m_lines.emplace_back();
        m_lines.push_back("[" + section + "]");
        m_lines.push_back(key + "=" + value);
        return;
    }
    const int k = findKey(s, key);
    if (k >= 0) {
        m_lines[static_cast<std::size_t>(k)] = key + "=" + value;
        return;
    }
    // After the section's last key line.
    std::size_t insertAt = static_cast<std::size_t>(s) + 1;
    std::string name;
    // With "[A]", "x=1", "" and "[B]" the loop leaves insertAt at 2: the new key lands right after
    // "x=1" and the blank line still separates the sections.
    for (std::size_t i = insertAt; i < m_lines.size() && !isSection(m_lines[i], &name); ++i) {
        if (!trim(m_lines[i]).empty())
            insertAt = i + 1;
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + value);
}

void AdkIniFile::removeKey(const std::string &section, const std::string &key)
{
    const int s = findSection(section);
    if (s < 0)
        return;
    const int k = findKey(s, key);
    if (k >= 0)
        m_lines.erase(m_lines.begin() + k);
}

bool AdkIniFile::save() const
{
    std::ostringstream out;
    for (const std::string &line : m_lines)
        out << line << "\r\n";
    // The program's own atomic writer: a unique temporary file beside the
    // file (never through a link planted there), synced, renamed over it,
    // the folder synced.
    const std::string bytes = out.str();
    return win::atomicwrite::writeFile(m_path, bytes.data(), bytes.size());
}

} // namespace adksim
