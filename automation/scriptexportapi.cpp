/*
 * Holds the one process-wide pointer that decides which export object script calls reach.
 */
#include "automation/scriptexportapi.h"

namespace {
IScriptExportApi g_unavailable;
IScriptExportApi *g_api = nullptr;
} // namespace

// Chosen anew at each call, so a newly installed object also serves scripts already compiled.
IScriptExportApi &ScriptExportApi() { return g_api ? *g_api : g_unavailable; }

void SetScriptExportApi(IScriptExportApi *api) { g_api = api; }
