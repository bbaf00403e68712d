#pragma once
// The script host the main window runs its scripts through: one Pascal
// script engine for one run. It declares the host's direction flags at every
// compilation and sets them at the start of every run (FLAG_IMPORT 1,
// FLAG_EXPORT 0, the program's own direction codes), and sends the script's
// Write/WriteLn output, line by line, to the progress window when one exists
// and to the application log otherwise (the progress window logs what it
// shows). The operations of the program's script API are not registered here.
#include "app/scripthandler.h"
#include "platform/script/scriptengine.h"

#include <QString>
#include <QStringList>

class TEngineScriptHandler : public IScriptHandler {
public:
    TEngineScriptHandler();

    // Reads the file (UTF-8 when it is valid UTF-8, else Windows-1252); a file
    // that cannot be read raises an error to the caller.
    void LoadScript(const QString &script) override;
    bool Compile() override;
    QStringList CompilerMessages() const override;
    bool Execute() override;
    QString ExecErrorText() const override;
    // There is no editor window in this host: nothing is shown.
    void ShowEditor() override {}

    const QString &ScriptFile() const { return m_file; }
    script::ScriptEngine &Engine() { return m_engine; }

    static constexpr int FlagImport = 1;
    static constexpr int FlagExport = 0;

private:
    void output(const QString &text);
    void flushOutput();
    static void reportLine(const QString &line);

    script::ScriptEngine m_engine;
    QString m_file;
    QString m_pending;  // output after the last line end
};

// Makes the main window run its scripts through TEngineScriptHandler.
void UseEngineScriptHandler();
