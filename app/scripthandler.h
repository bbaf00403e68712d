#pragma once
// What the main window needs of the script host to run one script. The
// automation room implements it; the program wires the factory at start.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class IScriptHandler {
public:
    virtual ~IScriptHandler() = default;
    // Loads a script file into the engine and the editor.
    virtual void LoadScript(const QString &script) = 0;
    // True on success; the compiler's messages are then empty.
    virtual bool Compile() = 0;
    virtual QStringList CompilerMessages() const = 0;
    // True when the script ran to its end without an unhandled error.
    virtual bool Execute() = 0;
    virtual QString ExecErrorText() const = 0;
    // Shows the script editor modally.
    virtual void ShowEditor() = 0;
};

using ScriptHandlerFactory = std::function<std::unique_ptr<IScriptHandler>()>;
void SetScriptHandlerFactory(ScriptHandlerFactory factory);
// Null when no script host is wired.
std::unique_ptr<IScriptHandler> CreateScriptHandler();
