#include "platform/script/scriptengine.h"

#include "platform/script/compiler.h"
#include "platform/script/exceptionobject.h"
#include "platform/script/library.h"
#include "platform/script/program.h"
#include "platform/script/scriptstack.h"
#include "platform/ui/dialogservice.h"

#include <algorithm>
#include <limits>

namespace script {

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
    const qint64 depth = qEnvironmentVariable("KVL_SCRIPT_MAX_CALL_DEPTH").toLongLong(&ok);
    if (ok && depth > 0)
        limits.maxCallDepth = int(std::min<qint64>(depth, std::numeric_limits<int>::max()));
    const qint64 mib = qEnvironmentVariable("KVL_SCRIPT_STACK_MB").toLongLong(&ok);
    if (ok && mib > 0 && mib <= (qint64(1) << 20))
        limits.stackBytes = mib << 20;
    return limits;
}

ScriptEngine::ScriptEngine() : registry_(std::make_unique<HostRegistry>()), limits_(Limits::fromEnvironment())
{
    // ShowMessage: an information box with OK, through the dialog service
    // (headless runs log it instead of waiting).
    showMessage_ = [](const QString &text) {
        ui::MessageDialogRequest request;
        request.type = ui::MsgDlgType::Information;
        request.text = text;
        request.buttons = {{ui::MsgDlgBtn::OK, QString()}};
        ui::dialogService().showMessage(request);
    };
}

ScriptEngine::~ScriptEngine() = default;

void ScriptEngine::setScript(const QString &source)
{
    source_ = source;
    program_.reset();
}

bool ScriptEngine::compile()
{
    program_.reset();
    messages_.clear();
    auto registry = std::make_unique<HostRegistry>();
    for (const auto &c : hostClasses_)
        registry->classes.push_back(c.get());
    registry_ = std::move(registry);
    registrationFailed_ = false;
    compiling_ = true;
    QStringList registrationErrors;
    if (onCompile_) {
        try {
            onCompile_(*this);
        } catch (...) {
            compiling_ = false;
            throw;
        }
    }
    compiling_ = false;
    registrationErrors = messages_;
    QStringList compileMessages;
    std::unique_ptr<Program> prog;
    runOnScriptStack(size_t(limits_.stackBytes),
                     [&] { prog = Compiler::compile(source_, *registry_, compileMessages); });
    messages_ = registrationErrors + compileMessages;
    if (!prog || registrationFailed_ || !messages_.isEmpty())
        return false;
    program_ = std::move(prog);
    return true;
}

bool ScriptEngine::addFunction(const QString &declaration, HostFunction fn)
{
    if (!compiling_)
        return false;
    QString err;
    auto d = Declaration::parse(declaration, &err);
    if (!d) {
        messages_ << QStringLiteral("[Error] (0:0): Invalid declaration '%1': %2").arg(declaration.trimmed(), err);
        registrationFailed_ = true;
        return false;
    }
    if (d->kind != Declaration::Kind::Procedure && d->kind != Declaration::Kind::Function) {
        messages_ << QStringLiteral("[Error] (0:0): Invalid declaration '%1': 'procedure' or 'function' expected")
                         .arg(declaration.trimmed());
        registrationFailed_ = true;
        return false;
    }
    if (registry_->findFunction(d->name)) {
        messages_ << QStringLiteral("[Error] (0:0): Duplicate identifier '%1'").arg(d->name);
        registrationFailed_ = true;
        return false;
    }
    registry_->functions.push_back({*d, std::move(fn)});
    return true;
}

bool ScriptEngine::addVariable(const QString &name, const QString &typeName)
{
    if (!compiling_)
        return false;
    for (const auto &v : registry_->variables) {
        if (v.name.compare(name, Qt::CaseInsensitive) == 0) {
            messages_ << QStringLiteral("[Error] (0:0): Duplicate identifier '%1'").arg(name);
            registrationFailed_ = true;
            return false;
        }
    }
    registry_->variables.push_back({name, typeName});
    return true;
}

ScriptClass &ScriptEngine::registerClass(const QString &name, const QString &parentName)
{
    const ScriptClass *parent = nullptr;
    if (!parentName.isEmpty()) {
        for (const auto &c : hostClasses_)
            if (c->name().compare(parentName, Qt::CaseInsensitive) == 0)
                parent = c.get();
        if (!parent)
            parent = Library::instance().findClass(parentName);
    }
    if (!parent)
        parent = Library::instance().objectClass();
    hostClasses_.push_back(std::make_unique<ScriptClass>(name, parent));
    program_.reset();
    return *hostClasses_.back();
}

bool ScriptEngine::execute()
{
    lastError_.clear();
    lastErrorClass_.clear();
    lastErrorLine_ = 0;
    lastErrorCol_ = 0;
    leaked_ = 0;
    finalGlobals_.clear();
    if (!program_) {
        lastError_ = QStringLiteral("The script is not compiled");
        return false;
    }
    Run run;
    run.objects = std::make_unique<ObjectTable>();
    run.hooks.output = output_;
    run.hooks.showMessage = showMessage_;
    run.hooks.interrupt = interrupt_;
    run.hooks.stopText = stopText_;
    run.globals.resize(size_t(program_->globalCount));
    RunContext &c = run.ctx;
    c.globals = run.globals.data();
    c.objects = run.objects.get();
    c.hooks = &run.hooks;
    c.stop = stop_;
    c.maxDepth = limits_.maxCallDepth;
    c.maxIterations = limits_.maxLoopIterations;
    c.arrays = std::make_shared<ArrayBudget>();
    c.arrays->limit = limits_.arrayBytes;
    run_ = &run;
    bool ok = true;
    auto fail = [&](const QString &cls, const QString &msg, int line, int col) {
        ok = false;
        lastErrorClass_ = cls;
        lastError_ = msg;
        lastErrorLine_ = line;
        lastErrorCol_ = col;
    };
    const auto runMain = [&] {
        c.stackLimit = scriptStackLimit();
        // Inside the run: a static array past the array bound ends it with
        // "Out of memory".
        for (const auto &init : program_->globalInits)
            run.globals[size_t(init.first)] = initialValue(c, init.second);
        if (onExecute_)
            onExecute_(*this);
        program_->main->run(c);
    };
    try {
        runOnScriptStack(size_t(limits_.stackBytes), runMain);
    } catch (const ScriptException &ex) {
        ScriptObject *o = run.objects->lookup(ex.handle);
        auto *e = dynamic_cast<ExceptionObject *>(o);
        fail(o ? o->scriptClass()->name() : QStringLiteral("Exception"), e ? e->message : QStringLiteral("Unknown error"),
             e ? e->line : c.line, e ? e->col : c.col);
    } catch (const ScriptAbort &a) {
        fail(QStringLiteral("EAbort"), a.message, a.line, a.col);
    } catch (const std::bad_alloc &) {
        fail(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"), c.line, c.col);
    } catch (const std::exception &e) {
        fail(QStringLiteral("Exception"), QString::fromLocal8Bit(e.what()), c.line, c.col);
    }
    run_ = nullptr;
    for (const GlobalInfo &g : program_->globals)
        finalGlobals_.emplace_back(g.name, run.globals[size_t(g.slot)]);
    leaked_ = run.objects->ownedCount();
    return ok;
}

bool ScriptEngine::bindObject(const QString &variable, ScriptObject *obj)
{
    if (!run_ || !program_)
        return false;
    const GlobalInfo *g = program_->findGlobal(variable);
    if (!g || g->type->kind != TypeKind::Class || !obj)
        return false;
    if (!obj->scriptClass() || !obj->scriptClass()->inherits(g->type->cls))
        return false;
    run_->globals[size_t(g->slot)].i = run_->objects->handleOf(obj);
    return true;
}

bool ScriptEngine::setVariable(const QString &variable, qint64 value)
{
    if (!run_ || !program_)
        return false;
    const GlobalInfo *g = program_->findGlobal(variable);
    if (!g)
        return false;
    Value &v = run_->globals[size_t(g->slot)];
    switch (g->type->kind) {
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
    if (!run_ || !program_)
        return false;
    const GlobalInfo *g = program_->findGlobal(variable);
    if (!g || g->type->kind != TypeKind::String)
        return false;
    run_->globals[size_t(g->slot)].s = value;
    return true;
}

bool ScriptEngine::hasVariable(const QString &variable) const
{
    return program_ && program_->findGlobal(variable);
}

QString ScriptEngine::variableText(const QString &variable) const
{
    if (!program_)
        return QString();
    const GlobalInfo *g = program_->findGlobal(variable);
    if (!g)
        return QString();
    for (const auto &fg : finalGlobals_)
        if (fg.first.compare(variable, Qt::CaseInsensitive) == 0)
            return valueToText(fg.second, g->type);
    return QString();
}

QString ScriptEngine::lastErrorText() const
{
    if (lastError_.isEmpty() && lastErrorClass_.isEmpty())
        return QString();
    return QStringLiteral("[Runtime error] (%1:%2): %3").arg(lastErrorLine_).arg(lastErrorCol_).arg(lastError_);
}

} // namespace script
