/*
 * Keeps an in-memory table of script files and fills it from the script folder. The constructor
 * lays out the fields and the index and opens the table with no rows. FindScripts then empties it
 * and passes the folder to SearchScripts, which adds a row per file and calls itself for
 * subfolders. DMScripts points to the instance made last, and MainDM must exist before FindScripts
 * is called.
 */
#include "automation/dmscripts.h"

#include "app/maindm.h"
#include "platform/dataset/field.h"
#include "platform/win/fileops.h"

#include <QDir>
#include <QFileInfo>

TDMScripts *DMScripts = nullptr;

TDMScripts::TDMScripts(QObject *owner) : QObject(owner), CDSScripts(QStringLiteral("CDSScripts"))
{
    CDSScripts.AddField(QStringLiteral("SCRIPT_FILENAME"), ftString, 4096);
    CDSScripts.AddField(QStringLiteral("SCRIPT_NAME"), ftString, 255)->SetDisplayLabel(QStringLiteral("Script"));
    CDSScripts.AddField(QStringLiteral("SCRIPT_DESCRIPTION"), ftString, 1024);
    CDSScripts.AddIndex(QStringLiteral("ixScripts"), QStringLiteral("SCRIPT_NAME;SCRIPT_FILENAME"), ixCaseInsensitive);
    CDSScripts.CreateDataSet();
    CDSScripts.SetIndexName(QStringLiteral("ixScripts"));
    DSScripts.SetDataSet(&CDSScripts);
    DMScripts = this;
}

TDMScripts::~TDMScripts()
{
    // A later instance may have taken over the pointer; it is then left alone.
    if (DMScripts == this)
        DMScripts = nullptr;
}

void TDMScripts::FindScripts()
{
    CDSScripts.EmptyDataSet();
    SearchScripts(MainDM->getScriptFolder(), QStringLiteral("*.pas"), true);
    // The appends moved the current record, so it is put back on the first row in index order.
    CDSScripts.First();
}

void TDMScripts::SearchScripts(const QString &path, const QString &mask, bool recurse)
{
    QString folder = path;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    for (const QString &name : win::listFolder(folder, mask, win::ListItem::Files)) {
        CDSScripts.Append();
        CDSScripts.FieldByName(QStringLiteral("SCRIPT_FILENAME"))->SetAsString(folder + name);
        CDSScripts.FieldByName(QStringLiteral("SCRIPT_NAME"))->SetAsString(ScriptNameFromFile(name));
        CDSScripts.FieldByName(QStringLiteral("SCRIPT_DESCRIPTION"))->SetAsString(QString());
        CDSScripts.Post();
    }
    if (!recurse)
        return;
    for (const QString &sub : win::listFolder(folder, QStringLiteral("*"), win::ListItem::Folders)) {
        if (QFileInfo(folder + sub).isSymLink())
            continue;
        SearchScripts(folder + sub, mask, true);
    }
}

// Only the last extension goes: "a.b.pas" gives "a.b".
QString TDMScripts::ScriptNameFromFile(const QString &fileName) { return QFileInfo(fileName).completeBaseName(); }
