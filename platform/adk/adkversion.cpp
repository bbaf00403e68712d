#include "platform/adk/adkversion.h"

#include "platform/win/fileversiondecl.h"

// The library's file version, carried in the file where the file-version
// reader finds it. The binding reads it to decide which exports to bind.
#define ADK_VERSION_MAJOR 19
#define ADK_VERSION_MINOR 3
#define ADK_VERSION_RELEASE 0
#define ADK_VERSION_BUILD 4932

KVL_DECLARE_FILE_VERSION(ADK_VERSION_MAJOR, ADK_VERSION_MINOR, ADK_VERSION_RELEASE, ADK_VERSION_BUILD);

namespace adksim {

AdkFileVersion adkFileVersion()
{
    return {ADK_VERSION_MAJOR, ADK_VERSION_MINOR, ADK_VERSION_RELEASE, ADK_VERSION_BUILD};
}

} // namespace adksim
