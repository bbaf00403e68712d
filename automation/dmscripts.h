#pragma once
// The script list: one row per "*.pas" file under the script folder, kept in
// CDSScripts and shown by the "Scripts" window (TFormRunScripts). Built once
// at start; it is not refreshed when scripts come or go later.
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"

#include <QObject>
#include <QString>

class TDMScripts : public QObject {
    Q_OBJECT
public:
    explicit TDMScripts(QObject *owner = nullptr);
    ~TDMScripts() override;

    // Empties the list and lists every "*.pas" file under the script folder,
    // subfolders included.
    void FindScripts();
    // Appends a row for every file (not folder) of path that matches the
    // Windows mask, in name order ignoring case; with recurse, then searches
    // each subfolder the same way. Linked folders are not followed (a link
    // back up would never end).
    void SearchScripts(const QString &path, const QString &mask, bool recurse);
    // The file name without folder and extension.
    static QString ScriptNameFromFile(const QString &fileName);

    // SCRIPT_FILENAME (the full path), SCRIPT_NAME, SCRIPT_DESCRIPTION
    // (empty); in the order of SCRIPT_NAME, then SCRIPT_FILENAME.
    TClientDataSet CDSScripts;
    TDataSource DSScripts;
};

extern TDMScripts *DMScripts;
