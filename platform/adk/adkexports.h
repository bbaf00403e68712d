#pragma once
// Declarations of the functions libadk.so exports, made from the function
// types of adkapi.h, so that the library's definitions and its direct
// callers (erpsim) cannot differ from what the binding expects.
#include "platform/adkcatalog/adkapi.h"

#include <type_traits>

#define KVL_ADK_DECLARE(name, decorated, type) extern "C" std::remove_pointer_t<type> name;
KVL_ADK_EXPORTS(KVL_ADK_DECLARE)
#undef KVL_ADK_DECLARE
extern "C" std::remove_pointer_t<AdkGetChangeCountFn> AdkGetChangeCount;
