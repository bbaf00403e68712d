#pragma once
// The exported functions of build/bin/libadk.so, bound with dlopen/dlsym by
// their plain names, as the program binds them.
#include "platform/adkcatalog/adkapi.h"

#include <string>

namespace adktest {

struct AdkApi {
#define KVL_ADK_MEMBER(name, decorated, type) type name = nullptr;
    KVL_ADK_EXPORTS(KVL_ADK_MEMBER)
#undef KVL_ADK_MEMBER
    std::string error; // empty when every export was bound
};

// Loaded once per process; never unloaded.
const AdkApi &api();

// Texts out of the library through its buffer convention.
std::string getStr(void *data, int field, AdkErrorRec *rec = nullptr);
std::string errorPart(const AdkErrorRec &e, int part);
std::string fieldName(int tableId, int field, AdkErrorRec *rec = nullptr);

} // namespace adktest
