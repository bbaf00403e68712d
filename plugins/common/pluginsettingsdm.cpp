/*
 * Keeps a module's settings as one row in memory and moves it to and from a section of
 * plugins.ini. LoadSettings fills the row with the defaults and lets the file override them, so
 * SetPrefsFolder must have named the folder first. SaveSettings makes the file private before and
 * after writing the row.
 */
#include "plugins/common/pluginsettingsdm.h"

#include "foundation/datasetie.h"
#include "foundation/privatefiles.h"
#include "platform/win/exception.h"

#include <QFile>
#include <QFileInfo>

TPluginSettingsDM::TPluginSettingsDM(const QString &moduleTitle)
    : CDSSettings(QStringLiteral("CDSSettings")),
      m_title(moduleTitle)
{}

TPluginSettingsDM::~TPluginSettingsDM() = default;

void TPluginSettingsDM::CreateSettings() { CDSSettings.CreateDataSet(); }

QString TPluginSettingsDM::generateSettingsFile() const
{
    QString folder = prefsFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("plugins.ini");
}

QString TPluginSettingsDM::getWorkingDirectory() const
{
    // A folder of spaces counts as none. With "/var/work" and the title "Get" the result is
    // "/var/work/Get/".
    if (workFolder.trimmed().isEmpty())
        throw Exception(QStringLiteral("Ingen arbetsmapp är angiven"));
    QString folder = workFolder;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + m_title + QLatin1Char('/');
}

QString TPluginSettingsDM::FieldText(const QString &fieldName) const
{
    return HasRecord() ? CDSSettings.FieldByName(fieldName)->AsString() : QString();
}

void TPluginSettingsDM::SetPrefsFolder(const QString &path)
{
    prefsFolder = path;
    if (!path.isEmpty())
        ForcePrivateDirectories(path);
}

void TPluginSettingsDM::LoadSettings()
{
    // A pending edit is dropped first. The single row is then reused, or appended when there is
    // none, so repeated loads do not pile up rows.
    if (CDSSettings.State() == dsEdit || CDSSettings.State() == dsInsert)
        CDSSettings.Cancel();
    if (CDSSettings.IsEmpty())
        CDSSettings.Append();
    else
        CDSSettings.Edit();
    // Defaults go in and are posted before the file is looked at, so they stand when there is no
    // file.
    SetDefaults();
    CDSSettings.Post();
    const QString file = generateSettingsFile();
    if (QFileInfo::exists(file))
        LoadDataSetFromIni(CDSSettings, file, m_title);
}

void TPluginSettingsDM::SaveSettings()
{
    const QString file = generateSettingsFile();
    // Only a missing file is opened here: WriteOnly truncates, and an existing file may hold
    // settings that must survive.
    if (!QFileInfo::exists(file)) {
        // Create it private before anything is written into it.
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.close();
    }
    MakeFilePrivate(file);
    SaveDataSetToIni(CDSSettings, file, m_title);
    // The INI writer may have replaced the file: keep it private.
    MakeFilePrivate(file);
}

void TPluginSettingsDM::CancelSettings()
{
    if (CDSSettings.State() == dsEdit || CDSSettings.State() == dsInsert)
        CDSSettings.Cancel();
}
