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
        : ctx_(ctx), args_(args), count_(count), byRef_(byRef), self_(self), constructing_(constructing) {}

    int count() const { return count_; }
    // The argument (the target itself for a var parameter).
    Value &arg(int i) { return (byRef_ && byRef_[i]) ? *args_[i].ref : args_[i]; }
    qint64 intArg(int i) { return arg(i).i; }
    double floatArg(int i) { return arg(i).d; }
    bool boolArg(int i) { return arg(i).i != 0; }
    QString stringArg(int i) { return arg(i).s; }
    QChar charArg(int i) { return QChar(char16_t(arg(i).i)); }
    // nullptr for nil; raises for a freed object or one of another class.
    ScriptObject *objectArg(int i);
    template<class T> T *objectArg(int i) { return castOrRaise<T>(objectArg(i)); }
    // Array-of-const argument: element values and their TypeKind tags.
    const Aggregate *arrayArg(int i) { return arg(i).a.get(); }

    // Object of a method call (never nil).
    ScriptObject *self() const { return self_; }
    template<class T> T *self() { return castOrRaise<T>(self_); }
    // The class a constructor creates (TStringList.Create: TStringList).
    const ScriptClass *constructing() const { return constructing_; }

    Value &result() { return result_; }
    void setInt(qint64 v) { result_.i = v; }
    void setFloat(double v) { result_.d = v; }
    void setBool(bool v) { result_.i = v ? 1 : 0; }
    void setString(const QString &v) { result_.s = v; }
    // An object made for the script: the script owns it and frees it.
    void setObject(std::unique_ptr<ScriptObject> obj);
    // An object the host (or another object) keeps: the script can't free it.
    void setBorrowed(ScriptObject *obj);
    // Writes an object into a var argument (owned by the script).
    void setObjectArg(int i, std::unique_ptr<ScriptObject> obj);
    qint64 handleOf(ScriptObject *obj);

    RunContext &context() { return ctx_; }
    [[noreturn]] void raise(const QString &message, const QString &className = QStringLiteral("Exception"));

private:
    template<class T> T *castOrRaise(ScriptObject *o)
    {
        if (!o)
            return nullptr;
        T *t = dynamic_cast<T *>(o);
        if (!t)
            raise(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
        return t;
    }

    RunContext &ctx_;
    Value *args_;
    int count_;
    const quint8 *byRef_;
    ScriptObject *self_;
    const ScriptClass *constructing_;
    Value result_;
};

using HostFunction = std::function<void(HostCall &)>;
using HostConstructor = std::function<std::unique_ptr<ScriptObject>(HostCall &)>;

} // namespace script
