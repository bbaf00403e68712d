#pragma once
// Compiles script source into a Program: a recursive-descent parser that
// recovers from errors (several messages per compilation), with the
// semantic analysis (scopes, types, overloads, constant folding) done as
// each construct is read. Messages are "[Error] (line:col): text".
#include "platform/script/program.h"

#include <QStringList>
#include <memory>

namespace script {

class Compiler {
public:
    static std::unique_ptr<Program> compile(const QString &source, const HostRegistry &host, QStringList &messages);
    // Parser nesting bound (expressions, statements), so that a pathological
    // source can't exhaust the native stack.
    static constexpr int kMaxNesting = 1000;
};

} // namespace script
