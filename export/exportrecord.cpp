/*
 * Reads the dataset's current record by ADK index; number, integer and date test for null first
 * and give 0, while text passes on the field's own string.
 */
#include "export/exportrecord.h"

#include "erp/adkdataset.h"
#include "platform/dataset/field.h"

QString TAdkExportRecord::text(int adkIndex) const { return m_dataSet.ReadFieldByAdkIndex(adkIndex)->AsString(); }

double TAdkExportRecord::number(int adkIndex) const
{
    const TField *f = m_dataSet.ReadFieldByAdkIndex(adkIndex);
    return f->IsNull() ? 0.0 : f->AsFloat();
}

int TAdkExportRecord::integer(int adkIndex) const
{
    const TField *f = m_dataSet.ReadFieldByAdkIndex(adkIndex);
    return f->IsNull() ? 0 : f->AsInteger();
}

TDateTime TAdkExportRecord::date(int adkIndex) const
{
    const TField *f = m_dataSet.ReadFieldByAdkIndex(adkIndex);
    return f->IsNull() ? 0.0 : f->AsDateTime();
}
