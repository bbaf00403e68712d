/*
 * Takes a script from source text to a finished run. compile gathers the host's registrations
 * through the compile handler and passes them with the source to the Compiler; execute builds a
 * fresh Run, sets up the globals, calls the execute handler and runs the main statement, turning
 * script errors into the last-error fields. m_compiling and m_run mark two windows: addFunction
 * and addVariable work in the first, bindObject and setVariable in the second. The named globals
 * are copied out at the end, so variableText can read them once the Run is gone.
 */
#include "platform/script/scriptengine.h"

#include "platform/script/compiler.h"
#include "platform/script/exceptionobject.h"
#include "platform/script/library.h"
#include "platform/script/program.h"
#include "platform/script/scriptstack.h"
#include "platform/script/stoppoll.h"
#include "platform/ui/dialogservice.h"

#include <algorithm>
#include <limits>

namespace script {

// What lives for one execute call. ctx holds raw pointers to hooks, to the data of globals and to
// the object table, so globals must keep its size while the script runs.
struct ScriptEngine::Run {
    RunContext ctx;
    RunHooks hooks;
    std::vector<Value> globals;
    std::unique_ptr<ObjectTable> objects;
};

ScriptEngine::Limits ScriptEngine::Limits::fromEnvironment()
{
    Limits limits;
    bool ok = false;
    // An unset variable reads as an empty string, which does not convert, so ok is false and the
    // default stays.
    const qint64 depth = qEnvironmentVariable("KVL_SCRIPT_MAX_CALL_DEPTH").toLongLong(&ok);
    if (ok && depth > 0)
        limits.maxCallDepth = int(std::min<qint64>(depth, std::numeric_limits<int>::max()));
    const qint64 mib = qEnvironmentVariable("KVL_SCRIPT_STACK_MB").toLongLong(&ok);
    // The shift turns MiB into bytes: 64 gives 67108864. A value above 1048576 MiB is ignored,
    // whereas a call depth too large for int is clamped.
    if (ok && mib > 0 && mib <= (qint64(1) << 20))
        limits.stackBytes = mib << 20;
    return limits;
}

ScriptEngine::ScriptEngine() : m_registry(std::make_unique<HostRegistry>()), m_limits(Limits::fromEnvironment())
{
    // ShowMessage: an information box with OK, through the dialog service
    // (headless runs log it instead of waiting).
    m_showMessage = [](const QString &text) {
        ui::MessageDialogRequest request;
        request.type = ui::MsgDlgType::Information;
        request.text = text;
        request.buttons = {{ui::MsgDlgBtn::OK, QString()}};
        ui::dialogService().showMessage(request);
    };
}

ScriptEngine::~ScriptEngine() = default;

// The compiled tree belongs to the old source, so it goes too. execute walks that tree, so the
// source is to be changed between runs.
void ScriptEngine::setScript(const QString &source)
{
    m_source = source;
    m_program.reset();
}

bool ScriptEngine::compile()
{
    m_program.reset();
    m_messages.clear();
    // Functions and variables start from nothing at each compilation, so the handler must register
    // them again; host classes are carried over from m_hostClasses.
    auto registry = std::make_unique<HostRegistry>();
    for (const auto &c : m_hostClasses)
        registry->classes.push_back(c.get());
    m_registry = std::move(registry);
    m_registrationFailed = false;
    m_compiling = true;
    QStringList registrationErrors;
    if (m_onCompile) {
        try {
            m_onCompile(*this);
        } catch (...) {
            // Closes the registration window before the exception leaves; otherwise addFunction
            // would go on accepting calls after a failed handler.
            m_compiling = false;
            throw;
        }
    }
    m_compiling = false;
    // Sets the registration errors aside so they come first in the list. The compiler still runs
    // after a failed registration, so one compilation reports both kinds.
    registrationErrors = m_messages;
    QStringList compileMessages;
    std::unique_ptr<Program> prog;
    runOnScriptStack(size_t(m_limits.stackBytes),
                     [&] { prog = Compiler::compile(m_source, *m_registry, compileMessages); });
    m_messages = registrationErrors + compileMessages;
    // A single message is enough to fail, even if the compiler returned a program.
    if (!prog || m_registrationFailed || !m_messages.isEmpty())
        return false;
    m_program = std::move(prog);
    return true;
}

bool ScriptEngine::addFunction(const QString &declaration, HostFunction fn)
{
    if (!m_compiling)
        return false;
    QString err;
    auto d = Declaration::parse(declaration, &err);
    if (!d) {
        // The position is 0:0 because the heading comes from the host and has no place in the
        // script source.
        m_messages << QStringLiteral("[Error] (0:0): Invalid declaration '%1': %2").arg(declaration.trimmed(), err);
        m_registrationFailed = true;
        return false;
    }
    if (d->kind != Declaration::Kind::Procedure && d->kind != Declaration::Kind::Function) {
        m_messages << QStringLiteral("[Error] (0:0): Invalid declaration '%1': 'procedure' or 'function' expected")
                          .arg(declaration.trimmed());
        m_registrationFailed = true;
        return false;
    }
    if (m_registry->findFunction(d->name)) {
        m_messages << QStringLiteral("[Error] (0:0): Duplicate identifier '%1'").arg(d->name);
        m_registrationFailed = true;
        return false;
    }
    m_registry->functions.push_back({*d, std::move(fn)});
    return true;
}

bool ScriptEngine::addVariable(const QString &name, const QString &typeName)
{
    if (!m_compiling)
        return false;
    for (const auto &v : m_registry->variables) {
        if (v.name.compare(name, Qt::CaseInsensitive) == 0) {
            m_messages << QStringLiteral("[Error] (0:0): Duplicate identifier '%1'").arg(name);
            m_registrationFailed = true;
            return false;
        }
    }
    m_registry->variables.push_back({name, typeName});
    return true;
}

ScriptClass &ScriptEngine::registerClass(const QString &name, const QString &parentName)
{
    const ScriptClass *parent = nullptr;
    if (!parentName.isEmpty()) {
        for (const auto &c : m_hostClasses)
            if (c->name().compare(parentName, Qt::CaseInsensitive) == 0)
                parent = c.get();
        // Host classes take precedence over library classes of the same name. A parent name found
        // in neither falls back to the same base as an empty one.
        if (!parent)
            parent = Library::instance().findClass(parentName);
    }
    if (!parent)
        parent = Library::instance().objectClass();
    // The class is held by pointer, so the returned reference and the parent pointers of derived
    // classes survive growth of the vector.
    m_hostClasses.push_back(std::make_unique<ScriptClass>(name, parent));
    m_program.reset();
    return *m_hostClasses.back();
}

bool ScriptEngine::execute()
{
    m_lastError.clear();
    m_lastErrorClass.clear();
    m_lastErrorLine = 0;
    m_lastErrorCol = 0;
    m_leaked = 0;
    m_finalGlobals.clear();
    if (!m_program) {
        m_lastError = QStringLiteral("The script is not compiled");
        return false;
    }
    Run run;
    run.objects = std::make_unique<ObjectTable>();
    run.hooks.output = m_output;
    run.hooks.showMessage = m_showMessage;
    run.hooks.interrupt = m_interrupt;
    run.hooks.stopText = m_stopText;
    run.globals.resize(size_t(m_program->globalCount));
    RunContext &c = run.ctx;
    c.globals = run.globals.data();
    c.objects = run.objects.get();
    c.hooks = &run.hooks;
    // Without a host flag, stop keeps pointing at kNoStopRequest, so checkStop can read it with no
    // null test.
    if (m_stop)
        c.stop = m_stop;
    c.maxDepth = m_limits.maxCallDepth;
    c.maxIterations = m_limits.maxLoopIterations;
    c.arrays = std::make_shared<ArrayBudget>();
    c.arrays->limit = m_limits.arrayBytes;
    // From here bindObject and setVariable reach this run; the globals already have their final
    // size.
    m_run = &run;
    bool ok = true;
    auto fail = [&](const QString &cls, const QString &msg, int line, int col) {
        ok = false;
        m_lastErrorClass = cls;
        m_lastError = msg;
        m_lastErrorLine = line;
        m_lastErrorCol = col;
    };
    const auto runMain = [&] {
        // Read inside the function that runOnScriptStack calls, so that the limit belongs to the
        // stack the script runs on.
        c.stackLimit = scriptStackLimit();
        // Inside the run: a static array past the array bound ends it with
        // "Out of memory".
        for (const auto &init : m_program->globalInits)
            run.globals[size_t(init.first)] = initialValue(c, init.second);
        // Called after the initial values are stored, so they cannot overwrite what the handler
        // binds or sets.
        if (m_onExecute)
            m_onExecute(*this);
        m_program->main->run(c);
    };
    // Long library calls of this run poll its stop request.
    const StopPollScope pollScope(c);
    try {
        runOnScriptStack(size_t(m_limits.stackBytes), runMain);
    } catch (const ScriptException &ex) {
        // The handle may lead to no object, or to one that is not an ExceptionObject. In the
        // second case the class name is still reported, with "Unknown error" and the position of
        // the statement last run.
        ScriptObject *o = run.objects->lookup(ex.handle);
        auto *e = dynamic_cast<ExceptionObject *>(o);
        fail(o ? o->scriptClass()->name() : QStringLiteral("Exception"),
             e ? e->message : QStringLiteral("Unknown error"), e ? e->line : c.line, e ? e->col : c.col);
    } catch (const ScriptAbort &a) {
        fail(QStringLiteral("EAbort"), a.message, a.line, a.col);
    } catch (const std::bad_alloc &) {
        fail(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"), c.line, c.col);
    } catch (const std::exception &e) {
        fail(QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()), c.line, c.col);
    }
    m_run = nullptr;
    if (c.stopped) {
        // A stop ends the run at once, also when its arrays take seconds to
        // free; its globals are not kept.
        for (Value &v : c.leftByStop)
            run.globals.push_back(std::move(v));
        // Moved, not copied, so the values are no longer freed as part of this call; the clear
        // then leaves the moved-from vector in a definite state.
        releaseLater(std::move(run.globals));
        run.globals.clear();
    } else {
        // Also done after an error, so the globals can be read as they stood when the run failed.
        for (const GlobalInfo &g : m_program->globals)
            m_finalGlobals.emplace_back(g.name, run.globals[size_t(g.slot)]);
    }
    // Must be counted before run goes out of scope and takes the object table with it.
    m_leaked = run.objects->ownedCount();
    return ok;
}

bool ScriptEngine::bindObject(const QString &variable, ScriptObject *obj)
{
    if (!m_run || !m_program)
        return false;
    const GlobalInfo *g = m_program->findGlobal(variable);
    if (!g || g->type->kind != TypeKind::Class || !obj)
        return false;
    // The object's class must be the variable's class or a descendant of it; an object of an
    // ancestor class is refused.
    if (!obj->scriptClass() || !obj->scriptClass()->inherits(g->type->cls))
        return false;
    // The global stores a handle from this run's table, not the pointer, so the binding has to be
    // made anew for each run.
    m_run->globals[size_t(g->slot)].i = m_run->objects->handleOf(obj);
    return true;
}

bool ScriptEngine::setVariable(const QString &variable, qint64 value)
{
    if (!m_run || !m_program)
        return false;
    const GlobalInfo *g = m_program->findGlobal(variable);
    if (!g)
        return false;
    Value &v = m_run->globals[size_t(g->slot)];
    switch (g->type->kind) {
    // Integers are fitted to the declared type. The other ordinals are stored as given, so the
    // caller must pass a value valid for the type; a float global takes 3 as 3.0.
    case TypeKind::Integer: v.i = truncateInt(value, g->type); return true;
    case TypeKind::Boolean:
    case TypeKind::Char:
    case TypeKind::Enum: v.i = value; return true;
    case TypeKind::Float: v.d = double(value); return true;
    default: return false;
    }
}

bool ScriptEngine::setVariable(const QString &variable, const QString &value)
{
    if (!m_run || !m_program)
        return false;
    const GlobalInfo *g = m_program->findGlobal(variable);
    if (!g || g->type->kind != TypeKind::String)
        return false;
    m_run->globals[size_t(g->slot)].s = value;
    return true;
}

bool ScriptEngine::hasVariable(const QString &variable) const { return m_program && m_program->findGlobal(variable); }

QString ScriptEngine::variableText(const QString &variable) const
{
    if (!m_program)
        return QString();
    const GlobalInfo *g = m_program->findGlobal(variable);
    if (!g)
        return QString();
    // Values come from the copy made at the end of execute, which clears it on entry, so a call
    // during a run gets an empty text.
    for (const auto &fg : m_finalGlobals)
        if (fg.first.compare(variable, Qt::CaseInsensitive) == 0)
            return valueToText(fg.second, g->type);
    return QString();
}

QString ScriptEngine::lastErrorText() const
{
    // An exception with an empty message still has a class name and so yields a line. Running an
    // uncompiled script sets only the message, with position 0:0.
    if (m_lastError.isEmpty() && m_lastErrorClass.isEmpty())
        return QString();
    return QStringLiteral("[Runtime error] (%1:%2): %3").arg(m_lastErrorLine).arg(m_lastErrorCol).arg(m_lastError);
}

} // namespace script
