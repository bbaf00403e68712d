#include "automation/enginescripthandler.h"

#include "app/progressform.h"
#include "automation/scriptapi.h"
#include "foundation/log4u.h"
#include "platform/script/stringlist.h"

#include <utility>

TEngineScriptHandler::TEngineScriptHandler()
{
    m_engine.setOnCompile([](script::ScriptEngine &engine) {
        engine.addVariable(QStringLiteral("FLAG_IMPORT"), QStringLiteral("integer"));
        engine.addVariable(QStringLiteral("FLAG_EXPORT"), QStringLiteral("integer"));
        RegisterScriptApi(engine);
    });
    m_engine.setOnExecute([](script::ScriptEngine &engine) {
        engine.setVariable(QStringLiteral("FLAG_IMPORT"), qint64(FlagImport));
        engine.setVariable(QStringLiteral("FLAG_EXPORT"), qint64(FlagExport));
    });
    m_engine.setOutputHandler([this](const QString &text) { output(text); });
}

void TEngineScriptHandler::LoadScript(const QString &script)
{
    m_file = script;
    m_engine.setScript(script::TStringList::readTextFile(script));
}

bool TEngineScriptHandler::Compile()
{
    return m_engine.compile();
}

QStringList TEngineScriptHandler::CompilerMessages() const
{
    return m_engine.compilerMessages();
}

bool TEngineScriptHandler::Execute()
{
    // Without a compiled program the engine refuses and says so.
    const bool ok = m_engine.execute();
    flushOutput();
    return ok;
}

QString TEngineScriptHandler::ExecErrorText() const
{
    return m_engine.lastErrorText();
}

void TEngineScriptHandler::output(const QString &text)
{
    m_pending += text;
    qsizetype end;
    while ((end = m_pending.indexOf(QLatin1Char('\n'))) >= 0) {
        QString line = m_pending.left(end);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        m_pending.remove(0, end + 1);
        reportLine(line);
    }
}

void TEngineScriptHandler::flushOutput()
{
    if (!m_pending.isEmpty())
        reportLine(std::exchange(m_pending, QString()));
}

void TEngineScriptHandler::reportLine(const QString &line)
{
    if (ProgressForm)
        ProgressForm->reportError(line, 1);  // an information line; it logs it too
    else
        AppLogger()->LogInfo(line);
}

void UseEngineScriptHandler()
{
    SetScriptHandlerFactory([] { return std::make_unique<TEngineScriptHandler>(); });
}
