#include "import/keyhelperdm.h"

TKeyHelperDM *KeyHelperDM = nullptr;

TKeyHelperDM::TKeyHelperDM(QObject *owner)
    : QObject(owner)
{
    KeyHelperDM = this;
}

TKeyHelperDM::~TKeyHelperDM()
{
    if (KeyHelperDM == this)
        KeyHelperDM = nullptr;
}
