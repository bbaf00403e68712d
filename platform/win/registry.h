#pragma once
// The Windows registry, read-only, kept in an INI-format
// file: the file named by the environment variable KVARNLINK_REGISTRY, else
// registry.ini in the Windows folder stand-in ($XDG_CONFIG_HOME/kvarnlink,
// see windowsfolder.h).
//
// A section is a full key path, root included, and its entries are the
// key's values, for example
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\SpcsAdm.exe]
//   AdkDll=/opt/erp/program
//
// Key paths and value names ignore letter case, as on Windows. A key exists when its own section or a section of one of
// its subkeys exists. The file is Windows-1252 text (or UTF-8 with a byte-order mark), read by the private-profile INI
// class.
#include <QString>
#include <QStringList>

namespace win {

inline constexpr const char *HKEY_LOCAL_MACHINE = "HKEY_LOCAL_MACHINE";
inline constexpr const char *HKEY_CURRENT_USER = "HKEY_CURRENT_USER";

class TRegistry {
public:
    // Reads the file named by registryFileName().
    TRegistry();
    explicit TRegistry(const QString &fileName);

    static QString registryFileName();

    const QString &FileName() const { return m_fileName; }

    // The root for the relative key paths below ("HKEY_LOCAL_MACHINE" by
    // default).
    void SetRootKey(const QString &root) { m_root = root; }
    const QString &RootKey() const { return m_root; }

    // Opens a key below the root for reading; false when it does not exist.
    bool OpenKeyReadOnly(const QString &key);
    void CloseKey() { m_current.clear(); }
    const QString &CurrentPath() const { return m_current; }

    bool KeyExists(const QString &key) const;
    // Names of the subkeys of a key (one level), in file order.
    QStringList GetKeyNames(const QString &key) const;
    // A value of the open key (or, with a subkey, of that subkey of the open
    // key); the default when the key or value does not exist.
    QString ReadString(const QString &name, const QString &defaultValue = QString()) const;
    QString ReadString(const QString &subKey, const QString &name, const QString &defaultValue) const;
    bool ValueExists(const QString &name) const;

private:
    QString fullPath(const QString &key) const;

    QString m_fileName;
    QString m_root = QString::fromLatin1(HKEY_LOCAL_MACHINE);
    QString m_current;
};

} // namespace win
