#pragma once
// Where the program keeps its per-machine files, where a settings file or
// folder is found, and what the program knows about its environment.
#include <QString>
#include <QStringList>

// First and second folder level under the common application-data folder,
// and the profile subfolder of the settings folder.
extern QString CompanyFolderName;
extern QString ApplicationFolderName;
extern QString InstanceFolderName;

// The application title (the cleaned title names the program-data folder
// while ApplicationFolderName is empty).
QString ApplicationTitle();
void SetApplicationTitle(const QString &title);

// The configured help file of the application.
QString ApplicationHelpFile();
void SetApplicationHelpFile(const QString &file);

QString GetSpecialFolderPath(int csidl, bool create);
QString GetCommonAppDataFolder();
QString AppendAppFolder(const QString &base, bool create);
QString GetProgramDataFolder(bool create);
QString GetPrefsFolder(const QString &fileName);
void PrepareLocalHelpFile(QString &helpFile);

void SetEnvironmentInfo(const QString &name, const QString &value);
void SetEnvironmentInfoBool(const QString &name, bool value);
// Sorted (whole lines, ignoring case); lines are name=value.
QStringList GetEnvironmentInfo();
// The value of one entry (names ignore case); empty when absent.
QString EnvironmentInfoValue(const QString &name);

QString GetInstanceName();
bool IsRemoteSession();
bool IsWow64();
bool IsInternetConnected();

class TWinUtils {
public:
    // Prepares the local help file; CallHelp is left as the caller set it.
    bool Help(quint16 command, qint32 data, bool &callHelp);
};
TWinUtils &WinUtils();

// Start of the module: empties the folder names and writes the start-up
// environment entries.
void InitWinUtil();
// Shutdown: frees the environment list and empties the folder names.
void FinalizeWinUtil();
// The company folder module: sets CompanyFolderName.
void InitCompanyFolder();
// The locale module: captures the user's formats once for the whole run.
void InitLocaleFix();
