#include "app/settingvalue.h"

#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"

namespace {

TField *filledField(TClientDataSet *table, const char *name)
{
    if (!table || !table->Active())
        return nullptr;
    TField *f = table->FindField(QString::fromLatin1(name));
    return f && !f->IsNull() ? f : nullptr;
}

} // namespace

int intSetting(TClientDataSet *table, const char *name)
{
    TField *f = filledField(table, name);
    return f ? f->AsInteger() : 0;
}

bool boolSetting(TClientDataSet *table, const char *name)
{
    TField *f = filledField(table, name);
    return f && f->AsBoolean();
}
