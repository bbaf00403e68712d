#pragma once
// The settings data module of a plug-in module: one in-memory record of the
// module's settings, kept in the file "plugins.ini" of the rule step's
// settings folder, in the section named by the module title (one key per
// field, named exactly as the field).
//
// Each rule step has its own settings folder, so one plugins.ini holds the
// settings of one step. The folder is made private to the user (0700) and
// so is the file (0600): step settings may hold server names and logins.
#include "platform/dataset/clientdataset.h"

#include <QString>

class TPluginSettingsDM {
public:
    explicit TPluginSettingsDM(const QString &moduleTitle);
    virtual ~TPluginSettingsDM();
    TPluginSettingsDM(const TPluginSettingsDM &) = delete;
    TPluginSettingsDM &operator=(const TPluginSettingsDM &) = delete;

    // The settings; subclasses add their fields and call CreateSettings.
    TClientDataSet CDSSettings;
    // The folder holding plugins.ini.
    QString prefsFolder;
    // The host's work folder (modules that use one).
    QString workFolder;

    const QString &ModuleTitle() const { return m_title; }

    // prefsFolder with a trailing delimiter, then "plugins.ini".
    QString generateSettingsFile() const;
    // Stores the folder and creates it with its missing parents; a failure
    // to create it is ignored (reading then leaves the defaults).
    void SetPrefsFolder(const QString &path);
    void SetWorkFolder(const QString &path) { workFolder = path; }
    // The work folder with a trailing delimiter, the module title and a
    // delimiter: where a fetch module puts what it downloads. Raises when
    // no work folder was given: downloads never go to a folder below the
    // root or the current folder.
    QString getWorkingDirectory() const;
    // True when the settings record is open and holds its one row.
    bool HasRecord() const { return CDSSettings.Active() && !CDSSettings.IsEmpty(); }
    // The text of a field of the record; empty when there is no record.
    QString FieldText(const QString &fieldName) const;
    // The module's defaults, then the section of plugins.ini over them (a
    // missing or empty key leaves the field as it is).
    virtual void LoadSettings();
    // Writes the current values (pending edits included) into the section.
    virtual void SaveSettings();
    void CancelSettings();

protected:
    // Opens CDSSettings with the fields added so far (call it once from
    // the subclass constructor).
    void CreateSettings();
    // Sets the module's defaults into the (edited) record; the record exists.
    virtual void SetDefaults() {}

private:
    QString m_title;
};
