/*
 * Works out the program's folders, finds its settings and help files, and keeps a list of
 * name=value facts about the run. Folder paths are built from the common application-data folder
 * and the global folder names as they stand at the call, so those names must be set before a path
 * is asked for. The title, help file and fact list sit in function-level statics that the public
 * functions share. InitWinUtil writes the first facts, and GetPrefsFolder and PrepareLocalHelpFile
 * add what they settled on. Nothing here locks this shared state.
 */
#include "foundation/winutil.h"

#include "foundation/fileutil.h"
#include "foundation/paramstr.h"
#include "platform/win/einouterror.h"
#include "platform/win/exception.h"
#include "platform/win/formatsettings.h"
#include "platform/win/shellfolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <ifaddrs.h>
#include <net/if.h>
#include <memory>

QString CompanyFolderName;
QString ApplicationFolderName;
QString InstanceFolderName;

namespace {
// A function-level static is built at first use, so the title can be read while other globals are
// still being constructed.
QString &titleStorage()
{
    // Until the program names itself, the title is the program file's name.
    static QString title = QFileInfo(ProgramFilePath()).completeBaseName();
    return title;
}
QString &helpFileStorage()
{
    static QString file;
    return file;
}
// Held by pointer so that FinalizeWinUtil can free it; a later SetEnvironmentInfo or
// GetEnvironmentInfo makes a new list.
std::unique_ptr<QStringList> &envList()
{
    static std::unique_ptr<QStringList> list;
    return list;
}

// Compares the part before the first '=' and gives the entry's index, or -1 when there is none.
int findEntry(const QStringList &list, const QString &name)
{
    for (int i = 0; i < list.size(); ++i) {
        const QString &line = list.at(i);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString n = eq < 0 ? line : line.left(eq);
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// The running program's four-part version.
QString ApplicationExeVersion() { return QStringLiteral(KVL_VERSION); }

// A help file on a network share is read from a local copy.
bool isRemotePath(const QString &path)
{
    return path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\"));
}
} // namespace

QString ApplicationTitle() { return titleStorage(); }

void SetApplicationTitle(const QString &title) { titleStorage() = title; }

QString ApplicationHelpFile() { return helpFileStorage(); }

void SetApplicationHelpFile(const QString &file) { helpFileStorage() = file; }

QString GetSpecialFolderPath(int csidl, bool create)
{
    return win::specialFolderPath(create ? (csidl | win::CSIDL_FLAG_CREATE) : csidl);
}

QString GetCommonAppDataFolder()
{
    return IncludeTrailingPathDelimiter(GetSpecialFolderPath(win::CSIDL_COMMON_APPDATA, false));
}

QString AppendAppFolder(const QString &base, bool create)
{
    // The parts are joined as they are, so base must already end with a delimiter. With "/data/",
    // "Ostervall" and "Kvarnlink" the result is "/data/Ostervall/Kvarnlink/"; an empty company
    // name leaves out its level.
    QString result = base;
    if (!CompanyFolderName.isEmpty())
        result += IncludeTrailingPathDelimiter(CompanyFolderName);
    if (!ApplicationFolderName.isEmpty())
        result += IncludeTrailingPathDelimiter(ApplicationFolderName);
    else
        result += CleanFileName(ApplicationTitle());
    if (create && !QFileInfo::exists(result))
        QDir().mkpath(result);
    return result;
}

QString GetProgramDataFolder(bool create) { return AppendAppFolder(GetCommonAppDataFolder(), create); }

QString GetPrefsFolder(const QString &fileName)
{
    // The last "/workfolder <folder>" pair of the command line wins.
    QString workFolder;
    for (int i = 0; i <= ParamCount(); ++i) {
        // An option that comes last, with no folder after it, is ignored.
        if (ParamStr(i).toLower() == QLatin1String("/workfolder") && i + 1 <= ParamCount())
            workFolder = ParamStr(i + 1);
    }
    QString base;
    if (!workFolder.isEmpty()) {
        base = IncludeTrailingPathDelimiter(workFolder);
    } else {
        base = IncludeTrailingPathDelimiter(GetProgramDataFolder(false));
        // The instance subfolder applies to the program-data folder only; a work folder from the
        // command line is used as given.
        if (!InstanceFolderName.isEmpty())
            base += IncludeTrailingPathDelimiter(InstanceFolderName);
    }

    QString result;
    if (fileName.isEmpty()) {
        // The folder itself: the base, wherever the program lies (a
        // folder's name with its delimiter never names a file).
        result = base;
    } else if (QFileInfo(base + fileName).isFile()) {
        // A file in the base folder wins over one of the same name beside the program.
        result = base;
    } else {
        const QString exe = ProgramFolder();
        const QFileInfo atExe(exe + fileName);
        // The name may also be a folder beside the program. When neither place has it, the base is
        // returned, so a new file is made there.
        if (atExe.isFile() || (!fileName.isEmpty() && atExe.isDir()))
            result = exe;
        else
            result = base;
    }
    // The entry shows the answer to the latest call, which may differ from one file name to
    // another.
    SetEnvironmentInfo(QStringLiteral("Prefs Folder"), result);
    return result;
}

void PrepareLocalHelpFile(QString &helpFile)
{
    const QString configured = ApplicationHelpFile();
    // Runs on every way out, exceptions included, and reads the setting at that moment, so the
    // entry shows the help file actually in force.
    const auto record = qScopeGuard([] { SetEnvironmentInfo(QStringLiteral("Help File"), ApplicationHelpFile()); });

    helpFile = QFileInfo(configured).absoluteFilePath();
    if (!QFileInfo::exists(helpFile)) {
        // Second choice: the same file name in the program's folder.
        helpFile = ProgramFolder() + QFileInfo(configured).fileName();
        if (!QFileInfo::exists(helpFile))
            throw Exception(QStringLiteral("No helpfile available [%1]").arg(configured));
    }
    if (!isRemotePath(helpFile)) {
        SetApplicationHelpFile(helpFile);
        return;
    }
    const QString localDir = IncludeTrailingPathDelimiter(GetProgramDataFolder(true)) + QStringLiteral("Help/");
    const QString localFile = localDir + QFileInfo(helpFile).fileName();
    bool copy = !QFileInfo::exists(localFile);
    if (!copy) {
        const QDateTime a = QFileInfo(localFile).lastModified();
        const QDateTime b = QFileInfo(helpFile).lastModified();
        // Any difference in time calls for a copy, also when the local file is the newer one. If
        // either time cannot be read, the existing copy is kept.
        copy = a.isValid() && b.isValid() && a != b;
    }
    if (!copy) {
        SetApplicationHelpFile(localFile);
        return;
    }
    if (!QDir().mkpath(localDir))
        throw EInOutError(QStringLiteral("Fick inte skapa mapp för lokal hjälpfil: [%1] ").arg(localDir));
    // QFile::copy does not overwrite, so the old copy has to go first.
    QFile::remove(localFile);
    if (!QFile::copy(helpFile, localFile))
        throw EInOutError(QStringLiteral("Kunde inte flytta hjälpfil [%1] till [%2]").arg(helpFile, localFile));
    // Keep the modification time so that the next request needs no copy.
    QFile f(localFile);
    if (f.open(QIODevice::ReadWrite))
        f.setFileTime(QFileInfo(helpFile).lastModified(), QFileDevice::FileModificationTime);
    helpFile = localFile;
    SetApplicationHelpFile(localFile);
}

void SetEnvironmentInfo(const QString &name, const QString &value)
{
    auto &list = envList();
    if (!list)
        list = std::make_unique<QStringList>();
    const int i = findEntry(*list, name);
    // An empty value deletes the entry, so a start without an instance name lists no "Instance
    // Name" at all.
    if (value.isEmpty()) {
        if (i >= 0)
            list->removeAt(i);
        return;
    }
    const QString line = name + QLatin1Char('=') + value;
    if (i >= 0)
        (*list)[i] = line;
    else
        list->append(line);
}

void SetEnvironmentInfoBool(const QString &name, bool value)
{
    SetEnvironmentInfo(name, value ? QStringLiteral("True") : QStringLiteral("False"));
}

QStringList GetEnvironmentInfo()
{
    auto &list = envList();
    if (!list)
        list = std::make_unique<QStringList>();
    // Sorts the stored list itself, so the positions of entries change; findEntry searches anew
    // each time and does not depend on them.
    list->sort(Qt::CaseInsensitive);
    return *list;
}

QString EnvironmentInfoValue(const QString &name)
{
    const auto &list = envList();
    if (!list)
        return {};
    const int i = findEntry(*list, name);
    // Cuts at the first '=', so a value may contain others: "A=b=c" gives "b=c".
    return i < 0 ? QString() : list->at(i).mid(list->at(i).indexOf(QLatin1Char('=')) + 1);
}

QString GetInstanceName()
{
    for (int i = 1; i <= ParamCount(); ++i) {
        const QString arg = ParamStr(i);
        const qsizetype pos = arg.toLower().indexOf(QLatin1String("instance"));
        // The word may stand first or after one leading character. In "/instance=Nord" it is found
        // at 1, and 1 + 8 + 1 skips the slash, the eight letters and the separator, leaving
        // "Nord". The first match ends the search, even with nothing behind it.
        if (pos == 0 || pos == 1)
            return arg.mid(pos + 8 + 1);
    }
    return {};
}

bool IsRemoteSession()
{
    // A login over the network (the counterpart of a remote desktop session).
    return !qgetenv("SSH_CONNECTION").isEmpty() || !qgetenv("SSH_CLIENT").isEmpty();
}

bool IsWow64()
{
    // The program is built for the machine's own word size.
    return false;
}

bool IsInternetConnected()
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool up = false;
    for (ifaddrs *a = list; a; a = a->ifa_next) {
        // An interface may have no address, hence the null test. One that is up and running and
        // not the loopback is enough; no connection is tried.
        if (a->ifa_addr && (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK)) {
            up = true;
            break;
        }
    }
    // The entries belong to the list, so it is freed only after the loop, whether that broke off
    // or ran out.
    freeifaddrs(list);
    return up;
}

bool TWinUtils::Help(quint16, qint32, bool &)
{
    QString file;
    // The path itself is dropped: what counts is that the call sets the application's help file. A
    // missing help file leaves as an exception, not as false.
    PrepareLocalHelpFile(file);
    return true;
}

TWinUtils &WinUtils()
{
    static TWinUtils utils;
    return utils;
}

void InitWinUtil()
{
    // InitCompanyFolder must run after this, or its name is lost. InstanceFolderName is not
    // cleared here and keeps a value set earlier.
    CompanyFolderName.clear();
    ApplicationFolderName.clear();
    SetEnvironmentInfo(QStringLiteral("Application Exe"), ProgramFilePath());
    const QString version = ApplicationExeVersion();
    SetEnvironmentInfo(QStringLiteral("Application Exe Version"), version);
    SetEnvironmentInfo(QStringLiteral("Instance Name"), GetInstanceName());
    SetEnvironmentInfoBool(QStringLiteral("Remote Session"), IsRemoteSession());
    SetEnvironmentInfoBool(QStringLiteral("64-bit Windows"), IsWow64());
    SetEnvironmentInfoBool(QStringLiteral("Internet Connected"), IsInternetConnected());
}

void FinalizeWinUtil()
{
    envList().reset();
    CompanyFolderName.clear();
    ApplicationFolderName.clear();
    InstanceFolderName.clear();
}

void InitCompanyFolder() { CompanyFolderName = QStringLiteral("Ostervall"); }

void InitLocaleFix()
{
    win::FormatSettings::capture();
    SetEnvironmentInfo(QStringLiteral("Runtime - Locale"), QStringLiteral("No automatic updates of locale"));
}
