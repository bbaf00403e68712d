#pragma once
// Where the ERP installation is: its program folder with libadk.so, its
// common-files folder, its legacy settings file and its last company.
// Everything is read once, by the constructor; missing files, keys and
// registry entries leave the properties empty (the caller reports a missing
// installation).
//
// Sources, in this order (an installer must write what is read here):
//  1. "Adk.ini" in the folder of the running program, when it exists: section
//     "SpcsAdm.exe", keys Path, InstallType, AdmIni, InstallOS, AdkDll,
//     CommonFiles, DefaultCompanyPath, CommonApp; section "Adk", key Path.
//  2. When AdkDll is still empty, the registry stand-in (platform/win/registry.h):
//     HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\App Paths
//     (or, when that key is missing, ...\Software\Wow6432Node\Microsoft\...
//     with Is64bit set), subkey "SpcsAdm.exe", or "SpcsFor.Exe" when the first
//     has no value AdkDll; the same eight values, replacing those of step 1.
//  3. The legacy settings file, opened by bare name from the Windows folder
//     stand-in (platform/win/windowsfolder.h): "SPCSAdm.ini" when it exists
//     there, else "SpcsFor.ini"; section "Prog" key ADMPath, section "Company"
//     key Path.
//  4. "SPCSAdm.ini" (else "SpcsFor.ini") in the folder AdmIni, section
//     "Company" key Path: the last opened company.
#include <QString>

#include <functional>

class TAdkInfo {
public:
    TAdkInfo();

    const QString &Path() const { return m_path; }
    const QString &InstallType() const { return m_installType; }
    // Folder of the ERP's legacy settings file.
    const QString &AdmIni() const { return m_admIni; }
    const QString &InstallOS() const { return m_installOS; }
    // Folder that holds the library.
    const QString &AdkDll() const { return m_adkDll; }
    // The ERP's common-files (system) folder.
    const QString &CommonFiles() const { return m_commonFiles; }
    // The registry entry was found under the 32-bit-on-64-bit branch.
    bool Is64bit() const { return m_is64bit; }
    const QString &DefaultCompanyPath() const { return m_defaultCompanyPath; }
    const QString &CommonApp() const { return m_commonApp; }
    bool UsesLocalIni() const { return m_usesLocalIni; }
    // The ERP's last opened company folder.
    const QString &LastCompany() const { return m_lastCompany; }
    // The ERP program folder (fallback for locating the library).
    const QString &AdminPath() const { return m_adminPath; }
    // "SpcsAdm.exe" or "SpcsFor.Exe".
    const QString &ExeName() const { return m_exeName; }

private:
    // The eight installation values, each read by its key name.
    void readValues(const std::function<QString(const QString &key)> &read);

    QString m_path;
    QString m_installType;
    QString m_admIni;
    QString m_installOS;
    QString m_adkDll;
    QString m_commonFiles;
    bool m_is64bit = false;
    QString m_defaultCompanyPath;
    QString m_commonApp;
    bool m_usesLocalIni = false;
    QString m_lastCompany;
    QString m_adminPath;
    QString m_exeName;
};
