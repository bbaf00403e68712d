#pragma once
// The Pascal script engine as the host uses it: set the source, compile
// (the host registers its functions and variables in the compile event),
// execute (the host binds its objects in the execute event), and read the
// compiler messages or the last run-time error.
#include "platform/script/hostcall.h"
#include "platform/script/scriptclass.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

namespace script {

struct Program;
struct HostRegistry;
class ScriptObject;

class ScriptEngine {
public:
    ScriptEngine();
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine &) = delete;
    ScriptEngine &operator=(const ScriptEngine &) = delete;

    // Compiling and running take place on a stack of the engine's own
    // (scriptstack.h); a run that needs more ends with "Stack overflow".
    struct Limits {
        // Live nested routine calls.
        int maxCallDepth = 100000;
        // The native stack of a compilation or run, reserved, not taken: only
        // what a script uses of it becomes memory.
        qint64 stackBytes = qint64(256) << 20;
        qint64 maxLoopIterations = 0;        // loop iterations per run; 0: unbounded
        // Bytes of array elements a run may hold at once, over all its
        // dynamic arrays (a Byte takes one, a string element 48).
        qint64 arrayBytes = qint64(1) << 30;

        // The defaults, changed by the environment variables
        // KVL_SCRIPT_MAX_CALL_DEPTH (calls) and KVL_SCRIPT_STACK_MB (MiB)
        // where they hold a positive whole number.
        static Limits fromEnvironment();
    };
    // A new engine starts with Limits::fromEnvironment().
    void setLimits(const Limits &limits) { limits_ = limits; }
    const Limits &limits() const { return limits_; }

    void setScript(const QString &source);
    const QString &script() const { return source_; }

    // Compiles the source; true on success. The compile handler runs first,
    // and only during it do addFunction and addVariable register anything.
    bool compile();
    bool isCompiled() const { return program_ != nullptr; }
    // "[Error] (line:col): text", in source order; empty after a success.
    const QStringList &compilerMessages() const { return messages_; }

    void setOnCompile(std::function<void(ScriptEngine &)> handler) { onCompile_ = std::move(handler); }
    // Registers a host function from its Pascal heading. Outside the compile
    // handler it is refused quietly (false). A heading that does not parse,
    // or a name registered already (ignoring case), is a compiler message
    // and makes this compilation fail.
    bool addFunction(const QString &declaration, HostFunction fn);
    // Declares a global variable of the named type (e.g. FLAG_IMPORT, "integer").
    bool addVariable(const QString &name, const QString &typeName);
    bool isCompiling() const { return compiling_; }

    // A class the scripts can use (constructors, methods, properties);
    // parent by name, TObject when empty. Kept across compilations.
    ScriptClass &registerClass(const QString &name, const QString &parentName = QString());

    // Runs the compiled script; true when it ran to its end without an
    // unhandled error. The execute handler runs after the globals are set
    // up and before the first statement.
    bool execute();
    void setOnExecute(std::function<void(ScriptEngine &)> handler) { onExecute_ = std::move(handler); }
    // During a run (the execute handler): binds a host object to a global
    // variable the script declares, if it has one of a fitting class type.
    // The object stays the host's. Returns whether a variable was bound.
    bool bindObject(const QString &variable, ScriptObject *obj);
    // During a run: sets an ordinal, string or float global.
    bool setVariable(const QString &variable, qint64 value);
    bool setVariable(const QString &variable, const QString &value);
    // After a run: the value of a global, as text (for tests and logs).
    QString variableText(const QString &variable) const;
    bool hasVariable(const QString &variable) const;

    // The last run-time error: message, class and position.
    const QString &lastError() const { return lastError_; }
    const QString &lastErrorClass() const { return lastErrorClass_; }
    int lastErrorLine() const { return lastErrorLine_; }
    int lastErrorCol() const { return lastErrorCol_; }
    // "[Runtime error] (line:col): message"
    QString lastErrorText() const;

    // Write/WriteLn output and ShowMessage (by default an information box
    // of the dialog service); the interrupt check is polled in loops.
    void setOutputHandler(std::function<void(const QString &)> h) { output_ = std::move(h); }
    void setShowMessageHandler(std::function<void(const QString &)> h) { showMessage_ = std::move(h); }
    void setInterruptCheck(std::function<bool()> h) { interrupt_ = std::move(h); }
    // A stop request the host may set from anywhere (a signal handler, a
    // watchdog): the run ends before its next statement with the text the
    // host gives (also when the interrupt check says stop).
    void setStopRequest(const std::atomic<bool> *flag, std::function<QString()> text)
    {
        stop_ = flag;
        stopText_ = std::move(text);
    }

    // Objects still alive in the last run's handle table when it ended
    // (all are reclaimed then); for tests.
    int lastRunLeakedObjects() const { return leaked_; }

private:
    struct Run;
    QString source_;
    QStringList messages_;
    std::unique_ptr<Program> program_;
    std::unique_ptr<HostRegistry> registry_;
    std::vector<std::unique_ptr<ScriptClass>> hostClasses_;
    std::function<void(ScriptEngine &)> onCompile_;
    std::function<void(ScriptEngine &)> onExecute_;
    std::function<void(const QString &)> output_;
    std::function<void(const QString &)> showMessage_;
    std::function<bool()> interrupt_;
    const std::atomic<bool> *stop_ = nullptr;
    std::function<QString()> stopText_;
    Limits limits_;
    bool compiling_ = false;
    bool registrationFailed_ = false;
    Run *run_ = nullptr;
    std::vector<std::pair<QString, Value>> finalGlobals_;
    QString lastError_;
    QString lastErrorClass_;
    int lastErrorLine_ = 0;
    int lastErrorCol_ = 0;
    int leaked_ = 0;
};

} // namespace script
