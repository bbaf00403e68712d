/*
 * Turns the parsed command line into a script to run and a decision to close the program. The
 * switches are tested in turn without else, so a later one overwrites what an earlier one set, and
 * "/nevershutdown" has to come last.
 */
#include "app/commanddispatch.h"

#include "erp/xmlcommandhelper.h"

#include <QFileInfo>

CommandDispatch ChooseCommandScript(const TXmlCommandHelper &command, const QString &scriptFolder)
{
    CommandDispatch d;
    const QString folder = scriptFolder + QLatin1Char('/');
    if (command.ParamIndexOfName(QStringLiteral("/export")) >= 0) {
        d.script = folder + QStringLiteral("export/default_export.pas");
        d.terminate = true;
    }
    if (command.ParamIndexOfName(QStringLiteral("/import")) >= 0) {
        d.script = folder + QStringLiteral("import/default_import.pas");
        d.terminate = true;
    }
    if (command.ParamIndexOfName(QStringLiteral("/runscript")) >= 0) {
        QString name = command.ParamValue(QStringLiteral("/runscript"));
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        // An absolute path names its file as it stands.
        const QString candidate = QFileInfo(name).isAbsolute() ? name : folder + name;
        // isFile() is false for a folder, so a bad name cannot select one. A missing file leaves
        // d.script alone: with "/import" also given, the import script stays chosen and
        // missingScript is set beside it.
        if (!name.isEmpty() && QFileInfo(candidate).isFile())
            d.script = candidate;
        else
            d.missingScript = candidate;
        d.terminate = true;
    }
    if (command.ParamIndexOfName(QStringLiteral("/nevershutdown")) >= 0)
        d.terminate = false;
    return d;
}
