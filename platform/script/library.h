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
    const std::vector<const ScriptClass *> &classes() const { return m_classList; }

    const ScriptClass *objectClass() const { return m_objectClass; }
    const ScriptClass *exceptionClass() const { return m_exceptionClass; }
    const ScriptClass *stringListClass() const { return m_stringListClass; }
    const ScriptClass *stringsClass() const { return m_stringsClass; }
    const ScriptClass *componentClass() const { return m_componentClass; }
    const ScriptClass *streamClass(const QString &name) const { return findClass(name); }

    // Common types.
    const Type *integerType() const { return m_integer; }
    const Type *int64Type() const { return m_int64; }
    const Type *cardinalType() const { return m_cardinal; }
    // The type of integer arithmetic on a and b: Int64 when either is
    // 8 bytes wide or when a Cardinal meets a signed type, Cardinal when
    // both are unsigned and one is a Cardinal, Integer otherwise.
    const Type *arithType(const Type *a, const Type *b) const;
    const Type *floatType() const { return m_float; }
    const Type *dateTimeType() const { return m_dateTime; }
    const Type *booleanType() const { return m_boolean; }
    const Type *charType() const { return m_char; }
    const Type *stringType() const { return m_string; }
    const Type *errorType() const { return m_error; }
    const Type *voidType() const { return m_void; }
    const Type *nilType() const { return m_nil; }
    const Type *constArrayType() const { return m_constArray; }
    const Type *emptySetType() const { return m_emptySet; }

private:
    Library();
    void addType(std::unique_ptr<Type> t, const QStringList &names);
    void addFunction(const QString &heading, HostFunction fn);
    void addConstant(const QString &name, const Type *t, Value v);
    ScriptClass *addClass(const QString &name, const ScriptClass *parent);
    void registerFunctions();
    void registerClasses();

    std::vector<std::unique_ptr<Type>> m_typeStore;
    QHash<QString, const Type *> m_types;
    QHash<QString, std::vector<Function>> m_functions;
    QHash<QString, Constant> m_constants;
    std::vector<std::unique_ptr<ScriptClass>> m_classStore;
    QHash<QString, const ScriptClass *> m_classes;
    std::vector<const ScriptClass *> m_classList;

    const ScriptClass *m_objectClass = nullptr;
    const ScriptClass *m_exceptionClass = nullptr;
    const ScriptClass *m_stringListClass = nullptr;
    const ScriptClass *m_stringsClass = nullptr;
    const ScriptClass *m_componentClass = nullptr;
    const Type *m_integer = nullptr, *m_int64 = nullptr, *m_cardinal = nullptr, *m_float = nullptr,
               *m_dateTime = nullptr, *m_boolean = nullptr, *m_char = nullptr, *m_string = nullptr, *m_error = nullptr,
               *m_void = nullptr, *m_nil = nullptr, *m_constArray = nullptr, *m_emptySet = nullptr;
};

} // namespace script
