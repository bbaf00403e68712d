#include "import/dmimport.h"

TDMImport *DMImport = nullptr;

TDMImport::TDMImport(QObject *owner)
    : QObject(owner)
{
    DMImport = this;
}

TDMImport::~TDMImport()
{
    if (DMImport == this)
        DMImport = nullptr;
}
