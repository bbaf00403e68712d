#pragma once
// One call from a script into the host: the arguments in declaration order,
// the object a method runs on, and the result. Object arguments are handles;
// object() resolves them and raises a script error for a freed object.
#include "platform/script/value.h"

#include <QString>
#include <functional>
#include <memory>

namespace script {

class ScriptObject;
class ScriptClass;
class TStringList;
struct RunContext;

class HostCall {
public:
    HostCall(RunContext &ctx, Value *args, int count, const quint8 *byRef, ScriptObject *self,
             const ScriptClass *constructing = nullptr)
        : m_ctx(ctx),
          m_args(args),
          m_count(count),
          m_byRef(byRef),
          m_self(self),
          m_constructing(constructing)
    {}

    int count() const { return m_count; }
    // The argument (the target itself for a var parameter).
    Value &arg(int i) { return (m_byRef && m_byRef[i]) ? *m_args[i].ref : m_args[i]; }
    qint64 intArg(int i) { return arg(i).i; }
    double floatArg(int i) { return arg(i).d; }
    bool boolArg(int i) { return arg(i).i != 0; }
    QString stringArg(int i) { return arg(i).s; }
    QChar charArg(int i) { return QChar(char16_t(arg(i).i)); }
    // nullptr for nil; raises for a freed object or one of another class.
    ScriptObject *objectArg(int i);
    template <class T>
    T *objectArg(int i)
    {
        return castOrRaise<T>(objectArg(i));
    }
    // Array-of-const argument: element values and their TypeKind tags.
    const Aggregate *arrayArg(int i) { return arg(i).a.get(); }

    // Object of a method call (never nil).
    ScriptObject *self() const { return m_self; }
    template <class T>
    T *self()
    {
        return castOrRaise<T>(m_self);
    }
    // The class a constructor creates (TStringList.Create: TStringList).
    const ScriptClass *constructing() const { return m_constructing; }

    Value &result() { return m_result; }
    void setInt(qint64 v) { m_result.i = v; }
    void setFloat(double v) { m_result.d = v; }
    void setBool(bool v) { m_result.i = v ? 1 : 0; }
    void setString(const QString &v) { m_result.s = v; }
    // An object made for the script: the script owns it and frees it.
    void setObject(std::unique_ptr<ScriptObject> obj);
    // An object the host (or another object) keeps: the script can't free it.
    void setBorrowed(ScriptObject *obj);
    // Writes an object into a var argument (owned by the script).
    void setObjectArg(int i, std::unique_ptr<ScriptObject> obj);
    qint64 handleOf(ScriptObject *obj);

    RunContext &context() { return m_ctx; }
    [[noreturn]] void raise(const QString &message, const QString &className = QStringLiteral("Exception"));

private:
    template <class T>
    T *castOrRaise(ScriptObject *o)
    {
        if (!o)
            return nullptr;
        T *t = dynamic_cast<T *>(o);
        if (!t)
            raise(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
        return t;
    }

    RunContext &m_ctx;
    Value *m_args;
    int m_count;
    const quint8 *m_byRef;
    ScriptObject *m_self;
    const ScriptClass *m_constructing;
    Value m_result;
};

using HostFunction = std::function<void(HostCall &)>;
using HostConstructor = std::function<std::unique_ptr<ScriptObject>(HostCall &)>;

} // namespace script
