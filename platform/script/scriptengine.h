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
        qint64 maxLoopIterations = 0; // loop iterations per run; 0: unbounded
        // Bytes of array elements a run may hold at once, over all its
        // dynamic arrays (a Byte takes one, a string element 48).
        qint64 arrayBytes = qint64(1) << 30;

        // The defaults, changed by the environment variables
        // KVL_SCRIPT_MAX_CALL_DEPTH (calls) and KVL_SCRIPT_STACK_MB (MiB)
        // where they hold a positive whole number.
        static Limits fromEnvironment();
    };
    // A new engine starts with Limits::fromEnvironment().
    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }

    void setScript(const QString &source);
    const QString &script() const { return m_source; }

    // Compiles the source; true on success. The compile handler runs first,
    // and only during it do addFunction and addVariable register anything.
    bool compile();
    bool isCompiled() const { return m_program != nullptr; }
    // "[Error] (line:col): text", in source order; empty after a success.
    const QStringList &compilerMessages() const { return m_messages; }

    void setOnCompile(std::function<void(ScriptEngine &)> handler) { m_onCompile = std::move(handler); }
    // Registers a host function from its Pascal heading. Outside the compile
    // handler it is refused quietly (false). A heading that does not parse,
    // or a name registered already (ignoring case), is a compiler message
    // and makes this compilation fail.
    bool addFunction(const QString &declaration, HostFunction fn);
    // Declares a global variable of the named type (e.g. FLAG_IMPORT, "integer").
    bool addVariable(const QString &name, const QString &typeName);
    bool isCompiling() const { return m_compiling; }

    // A class the scripts can use (constructors, methods, properties);
    // parent by name, TObject when empty. Kept across compilations.
    ScriptClass &registerClass(const QString &name, const QString &parentName = QString());

    // Runs the compiled script; true when it ran to its end without an
    // unhandled error. The execute handler runs after the globals are set
    // up and before the first statement.
    bool execute();
    void setOnExecute(std::function<void(ScriptEngine &)> handler) { m_onExecute = std::move(handler); }
    // During a run (the execute handler): binds a host object to a global
    // variable the script declares, if it has one of a fitting class type.
    // The object stays the host's. Returns whether a variable was bound.
    bool bindObject(const QString &variable, ScriptObject *obj);
    // During a run: sets an ordinal, string or float global.
    bool setVariable(const QString &variable, qint64 value);
    bool setVariable(const QString &variable, const QString &value);
    // After a run: the value of a global, as text (for tests and logs);
    // empty after a run that a stop ended.
    QString variableText(const QString &variable) const;
    bool hasVariable(const QString &variable) const;

    // The last run-time error: message, class and position.
    const QString &lastError() const { return m_lastError; }
    const QString &lastErrorClass() const { return m_lastErrorClass; }
    int lastErrorLine() const { return m_lastErrorLine; }
    int lastErrorCol() const { return m_lastErrorCol; }
    // "[Runtime error] (line:col): message"
    QString lastErrorText() const;

    // Write/WriteLn output and ShowMessage (by default an information box
    // of the dialog service); the interrupt check is polled in loops. The
    // text of one Write comes in one call, a very long one in several, of
    // which only the last ends with a WriteLn's line feed.
    void setOutputHandler(std::function<void(const QString &)> h) { m_output = std::move(h); }
    void setShowMessageHandler(std::function<void(const QString &)> h) { m_showMessage = std::move(h); }
    void setInterruptCheck(std::function<bool()> h) { m_interrupt = std::move(h); }
    // A stop request the host may set from anywhere (a signal handler, a
    // watchdog): the run ends before its next statement with the text the
    // host gives (also when the interrupt check says stop).
    void setStopRequest(const std::atomic<bool> *flag, std::function<QString()> text)
    {
        m_stop = flag;
        m_stopText = std::move(text);
    }

    // Objects still alive in the last run's handle table when it ended
    // (all are reclaimed then); for tests.
    int lastRunLeakedObjects() const { return m_leaked; }

private:
    struct Run;
    QString m_source;
    QStringList m_messages;
    std::unique_ptr<Program> m_program;
    std::unique_ptr<HostRegistry> m_registry;
    std::vector<std::unique_ptr<ScriptClass>> m_hostClasses;
    std::function<void(ScriptEngine &)> m_onCompile;
    std::function<void(ScriptEngine &)> m_onExecute;
    std::function<void(const QString &)> m_output;
    std::function<void(const QString &)> m_showMessage;
    std::function<bool()> m_interrupt;
    const std::atomic<bool> *m_stop = nullptr;
    std::function<QString()> m_stopText;
    Limits m_limits;
    bool m_compiling = false;
    bool m_registrationFailed = false;
    Run *m_run = nullptr;
    std::vector<std::pair<QString, Value>> m_finalGlobals;
    QString m_lastError;
    QString m_lastErrorClass;
    int m_lastErrorLine = 0;
    int m_lastErrorCol = 0;
    int m_leaked = 0;
};

} // namespace script
