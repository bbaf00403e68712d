#include "app/mainform.h"

#include "app/commanddispatch.h"
#include "app/dmpipes.h"
#include "app/maindm.h"
#include "app/progressform.h"
#include "app/runstatus.h"
#include "app/scripthandler.h"
#include "erp/xmlcommandhelper.h"
#include "foundation/log4u.h"

#include <QFileInfo>

TMainForm *MainForm = nullptr;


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
    // The progress window lives hidden until a run docks and shows it.
    auto *progress = new TProgressForm(this);
    progress->hide();
    if (FindScripts) {
        try {
            FindScripts();
        } catch (const std::exception &) {
            // The script list stays empty; the scripts can still be run by name.
        }
    }
    DMPipes->OnNewCommand = [this](QObject *sender, TXmlCommandHelper &command) { HandleNewCommand(sender, command); };
    DMPipes->CheckParamStr();
}

void TMainForm::HandleNewCommand(QObject *, TXmlCommandHelper &command)
{
    MainDM->setLastCommand(command);
    const CommandDispatch d = ChooseCommandScript(command, MainDM->getScriptFolder());
    if (!d.script.isEmpty()) {
        AppLogger()->LogResource(QStringLiteral("Laddar script[") + d.script + QLatin1Char(']'));
        DefaultImport(d.script, false);
    }
    m_terminate = d.terminate;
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
