#pragma once
// A compiled script: the executable tree, its routines, the host operations
// it calls, and the layout of its global variables.
#include "platform/script/nodes.h"

#include <QHash>
#include <memory>
#include <vector>

namespace script {

struct Program {
    std::vector<std::unique_ptr<Type>> types; // types the script declared
    std::vector<std::unique_ptr<Routine>> routines;
    std::vector<std::unique_ptr<NativeFn>> natives;
    std::vector<GlobalInfo> globals; // named globals, for the host
    int globalCount = 0;             // slots, including hidden ones
    std::vector<std::pair<int, const Type *>> globalInits;
    StmtPtr main;

    const GlobalInfo *findGlobal(const QString &name) const
    {
        for (const GlobalInfo &g : globals)
            if (g.name.compare(name, Qt::CaseInsensitive) == 0)
                return &g;
        return nullptr;
    }
};

// What the host registered for one compilation.
struct HostRegistry {
    struct Function {
        Declaration decl;
        HostFunction fn;
    };
    std::vector<Function> functions;
    struct Variable {
        QString name;
        QString typeName;
    };
    std::vector<Variable> variables;
    std::vector<const ScriptClass *> classes;

    const Function *findFunction(const QString &name) const
    {
        for (const Function &f : functions)
            if (f.decl.name.compare(name, Qt::CaseInsensitive) == 0)
                return &f;
        return nullptr;
    }
};

} // namespace script
