#include "export/dmexport.h"

TDMExport *DMExport = nullptr;

TDMExport::TDMExport(QObject *owner)
    : QObject(owner)
{
    DMExport = this;
}

TDMExport::~TDMExport()
{
    if (DMExport == this)
        DMExport = nullptr;
}
