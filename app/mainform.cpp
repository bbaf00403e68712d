#include "app/mainform.h"

#include "app/dmpipes.h"
#include "app/maindm.h"
#include "app/runstatus.h"
#include "app/scripthandler.h"
#include "foundation/log4u.h"

#include <QFileInfo>

TMainForm *MainForm = nullptr;

namespace {
// The value of a switch: the text after '=' in the same parameter, or else
// the following parameter when that is not a switch of its own.
bool findSwitch(const QStringList &params, const QString &name, QString *value = nullptr)
{
    for (int i = 0; i < params.size(); ++i) {
        const QString &p = params.at(i);
        const qsizetype eq = p.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? p : p.left(eq);
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (value) {
            if (eq >= 0)
                *value = p.mid(eq + 1);
            else if (i + 1 < params.size() && !(params.at(i + 1).startsWith(QLatin1Char('/')) && params.at(i + 1).count(QLatin1Char('/')) == 1))
                *value = params.at(i + 1);
        }
        return true;
    }
    return false;
}
} // namespace

TMainForm::TMainForm(QWidget *owner)
    : QMainWindow(owner)
{
    MainForm = this;
    setWindowTitle(QStringLiteral("Kvarnlink"));
    resize(800, 600);
}

TMainForm::~TMainForm()
{
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::FormCreate()
{
    if (FindScripts) {
        try {
            FindScripts();
        } catch (const std::exception &) {
            // The script list stays empty; the scripts can still be run by name.
        }
    }
    DMPipes->OnNewCommand = [this](QObject *sender, const QStringList &params) { HandleNewCommand(sender, params); };
    DMPipes->CheckParamStr();
}

void TMainForm::HandleNewCommand(QObject *, const QStringList &params)
{
    QString script;
    bool terminate = false;
    const QString folder = MainDM->getScriptFolder() + QLatin1Char('/');
    if (findSwitch(params, QStringLiteral("/export"))) {
        script = folder + QStringLiteral("export/default_export.pas");
        terminate = true;
    }
    if (findSwitch(params, QStringLiteral("/import"))) {
        script = folder + QStringLiteral("import/default_import.pas");
        terminate = true;
    }
    QString runscript;
    if (findSwitch(params, QStringLiteral("/runscript"), &runscript)) {
        const QString candidate = folder + QString(runscript).replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!runscript.isEmpty() && QFileInfo(candidate).isFile())
            script = candidate;
        terminate = true;
    }
    if (!script.isEmpty()) {
        AppLogger()->LogResource(QStringLiteral("Laddar script[") + script + QLatin1Char(']'));
        DefaultImport(script, false);
    }
    if (findSwitch(params, QStringLiteral("/nevershutdown")))
        terminate = false;
    m_terminate = terminate;
}

void TMainForm::DefaultImport(const QString &script, bool)
{
    auto handler = CreateScriptHandler();
    if (!handler) {
        AppLogger()->LogError(QStringLiteral("Ingen scriptmotor finns för ") + script);
        RunStatus::markFailed();
        return;
    }
    handler->LoadScript(script);
    if (!handler->Compile()) {
        AppLogger()->LogError(QStringLiteral("Kompilering av script misslyckades: ") + handler->CompilerMessages().join(QStringLiteral("; ")));
        RunStatus::markFailed();
    }
    if (!handler->Execute()) {
        AppLogger()->LogError(QStringLiteral("Fel uppstod när script kördes. ") + handler->ExecErrorText());
        RunStatus::markFailed();
    }
}
