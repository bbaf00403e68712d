#pragma once
// The file version the program carries: the project version. Included once,
// by the program's main source file.
#include "platform/win/fileversiondecl.h"

KVL_DECLARE_FILE_VERSION_TEXT(KVL_VERSION);
