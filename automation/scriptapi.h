#pragma once
// The script API: the fixed set of operations every Pascal script compiled by
// the script host may call, each bound to one operation of the program's
// long-lived modules (MainForm, DMImport, MainDM, the export operations of
// ScriptExportApi() and DMPlugins). The declaration texts are a published
// interface: existing scripts are compiled against exactly these names,
// parameter lists and result types, so they are registered as stored.
#include "platform/script/scriptengine.h"

#include <QStringList>

// Registers every entry with the engine (only during its compile event does
// the engine take them; at any other time only the returned list is made)
// and returns the declaration texts, trimmed and sorted ignoring case, for
// the host's reference list. The module instances are looked up when a
// script calls an entry; one that does not exist then raises a script error.
QStringList RegisterScriptApi(script::ScriptEngine &engine);

// The declaration texts exactly as registered, in registration order.
QStringList ScriptApiDeclarations();
