/*
 * Loads the library under test on first use into one shared table of function pointers, through
 * which the three text helpers call it with buffers of their own.
 */
#include "adkapi.h"

#include <dlfcn.h>

#include <vector>

namespace adktest {

const AdkApi &api()
{
    static const AdkApi loaded = [] {
        AdkApi a;
        const std::string file = std::string(KVL_TEST_BIN_DIR) + "/libadk.so";
        void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            a.error = dlerror();
            return a;
        }
// A missing symbol does not stop the binding; its name is appended, so two absent exports A and B
// leave the error "A, B".
#define KVL_ADK_BIND(name, decorated, type)                                                                            \
    a.name = reinterpret_cast<type>(dlsym(handle, #name));                                                             \
    if (!a.name)                                                                                                       \
        a.error += std::string(a.error.empty() ? "" : ", ") + #name;
        KVL_ADK_EXPORTS(KVL_ADK_BIND)
#undef KVL_ADK_BIND
        return a;
    }();
    return loaded;
}

std::string getStr(void *data, int field, AdkErrorRec *rec)
{
    // One byte longer than the size passed below, so a text cut to 200 characters still has room
    // for its terminator.
    std::vector<char> buf(201, 'x');
    char *p = buf.data();
    const AdkErrorRec e = api().AdkGetStr(data, field, &p, 200);
    if (rec)
        *rec = e;
    return buf.data();
}

std::string errorPart(const AdkErrorRec &e, int part)
{
    std::vector<char> buf(101, 'x');
    char *p = buf.data();
    api().AdkGetErrorText(&e, part, &p, 100);
    return buf.data();
}

std::string fieldName(int tableId, int field, AdkErrorRec *rec)
{
    std::vector<char> buf(201, 'x');
    char *p = buf.data();
    const AdkErrorRec e = api().AdkGetFieldName(tableId, field, &p, 200);
    if (rec)
        *rec = e;
    return buf.data();
}

} // namespace adktest
