#include "platform/adk/adkversion.h"

namespace adksim {

AdkFileVersion adkFileVersion()
{
    return {19, 3, 0, 4932};
}

} // namespace adksim
