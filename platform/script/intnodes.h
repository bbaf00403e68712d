#pragma once
// Integer operators, comparisons and stores chosen at compile time for the
// places of their operands (a local or global variable, a constant, any
// other expression) and for their width. Evaluating one reads a variable or
// constant operand straight from its slot instead of calling through the
// operand's node, and runs its own operation without a switch. The nodes
// keep the generic node's fields, so the rest of the compiler sees the
// generic node.
#include "platform/script/nodes.h"

namespace script {

// The specialised form of an integer operator or comparison, or the node
// itself when no specialised form fits (constants, shifts, unsigned or
// narrow widths).
ExprPtr specializeInt(ExprPtr e);
// The specialised form of an ordinal store into a local or global
// variable, or the statement itself.
StmtPtr specializeAssign(std::unique_ptr<AssignStmt> s);
// The specialised form of an if statement whose first condition compares
// ordinals, or the statement itself.
StmtPtr specializeIf(std::unique_ptr<IfStmt> s);
// The specialised form of a call of a routine with one ordinal argument
// computed from a variable and a constant, or the call itself.
ExprPtr specializeCall(std::unique_ptr<UserCallExpr> n);

} // namespace script
