#pragma once
// The runtime library every script sees: predeclared types, constants,
// functions (strings, conversions, math, dates, files, dialogs) and the
// classes TObject, TPersistent, TComponent, Exception and its kinds,
// TStrings/TStringList, the streams, TMemo and TApplication. Built once,
// shared by all engines, never changed afterwards.
#include "platform/script/declaration.h"
#include "platform/script/hostcall.h"
#include "platform/script/scriptclass.h"
#include "platform/script/scripttype.h"

#include <QHash>
#include <memory>
#include <vector>

namespace script {

class Library {
public:
    static const Library &instance();

    struct Function {
        Declaration decl;
        HostFunction fn;
    };
    // Overloads of a function, in registration order; null when unknown.
    const std::vector<Function> *functions(const QString &name) const;

    struct Constant {
        const Type *type;
        Value value;
    };
    const Constant *constant(const QString &name) const;

    const Type *type(const QString &name) const; // predeclared type names
    const ScriptClass *findClass(const QString &name) const;
    const std::vector<const ScriptClass *> &classes() const { return classList_; }

    const ScriptClass *objectClass() const { return objectClass_; }
    const ScriptClass *exceptionClass() const { return exceptionClass_; }
    const ScriptClass *stringListClass() const { return stringListClass_; }
    const ScriptClass *stringsClass() const { return stringsClass_; }
    const ScriptClass *componentClass() const { return componentClass_; }
    const ScriptClass *streamClass(const QString &name) const { return findClass(name); }

    // Common types.
    const Type *integerType() const { return integer_; }
    const Type *int64Type() const { return int64_; }
    const Type *cardinalType() const { return cardinal_; }
    // The type of integer arithmetic on a and b: Int64 when either is
    // 8 bytes wide or when a Cardinal meets a signed type, Cardinal when
    // both are unsigned and one is a Cardinal, Integer otherwise.
    const Type *arithType(const Type *a, const Type *b) const;
    const Type *floatType() const { return float_; }
    const Type *dateTimeType() const { return dateTime_; }
    const Type *booleanType() const { return boolean_; }
    const Type *charType() const { return char_; }
    const Type *stringType() const { return string_; }
    const Type *errorType() const { return error_; }
    const Type *voidType() const { return void_; }
    const Type *nilType() const { return nil_; }
    const Type *constArrayType() const { return constArray_; }
    const Type *emptySetType() const { return emptySet_; }

private:
    Library();
    void addType(std::unique_ptr<Type> t, const QStringList &names);
    void addFunction(const QString &heading, HostFunction fn);
    void addConstant(const QString &name, const Type *t, Value v);
    ScriptClass *addClass(const QString &name, const ScriptClass *parent);
    void registerFunctions();
    void registerClasses();

    std::vector<std::unique_ptr<Type>> typeStore_;
    QHash<QString, const Type *> types_;
    QHash<QString, std::vector<Function>> functions_;
    QHash<QString, Constant> constants_;
    std::vector<std::unique_ptr<ScriptClass>> classStore_;
    QHash<QString, const ScriptClass *> classes_;
    std::vector<const ScriptClass *> classList_;

    const ScriptClass *objectClass_ = nullptr;
    const ScriptClass *exceptionClass_ = nullptr;
    const ScriptClass *stringListClass_ = nullptr;
    const ScriptClass *stringsClass_ = nullptr;
    const ScriptClass *componentClass_ = nullptr;
    const Type *integer_ = nullptr, *int64_ = nullptr, *cardinal_ = nullptr, *float_ = nullptr, *dateTime_ = nullptr,
               *boolean_ = nullptr, *char_ = nullptr, *string_ = nullptr, *error_ = nullptr,
               *void_ = nullptr, *nil_ = nullptr, *constArray_ = nullptr, *emptySet_ = nullptr;
};

} // namespace script
