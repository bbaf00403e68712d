/*
 * Holds the process-wide script handler factory; while it is empty, creating a handler gives null.
 */
#include "app/scripthandler.h"

namespace {
ScriptHandlerFactory &factory()
{
    static ScriptHandlerFactory f;
    return f;
}
} // namespace

void SetScriptHandlerFactory(ScriptHandlerFactory f) { factory() = std::move(f); }

std::unique_ptr<IScriptHandler> CreateScriptHandler() { return factory() ? factory()() : nullptr; }
