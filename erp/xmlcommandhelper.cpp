/*
 * Clears and copies a command object; Clone copies member by member, so a new property must be
 * added there too.
 */
#include "erp/xmlcommandhelper.h"

void TXmlCommandHelper::Clear() { FParams.clear(); }

std::unique_ptr<TXmlCommandHelper> TXmlCommandHelper::Clone() const
{
    auto copy = std::make_unique<TXmlCommandHelper>();
    copy->FParams = FParams;
    copy->FRegister = FRegister;
    copy->FCompanyFolder = FCompanyFolder;
    copy->FCommonFiles = FCommonFiles;
    copy->FUniqueID = FUniqueID;
    copy->FPrg = FPrg;
    return copy;
}
