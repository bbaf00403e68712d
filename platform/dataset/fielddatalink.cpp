/*
 * Ties a control to a dataset field by name and turns the link's events into the control's
 * callbacks. The field pointer is looked up again when the name, the active state or the layout
 * changes. A modified flag decides whether UpdateData() asks the control for its value.
 */
#include "platform/dataset/fielddatalink.h"

#include "platform/dataset/clientdataset.h"

void TFieldDataLink::SetFieldName(const QString &name)
{
    if (m_fieldName == name)
        return;
    m_fieldName = name;
    updateField();
}

bool TFieldDataLink::CanModify() const { return !ReadOnly() && m_field && m_field->CanModify(); }

bool TFieldDataLink::Edit()
{
    if (CanModify())
        TDataLink::Edit();
    return Editing();
}

void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::updateField()
{
    TField *f = nullptr;
    if (Active() && !m_fieldName.isEmpty())
        f = DataSet()->FindField(m_fieldName);
    // A pending change belongs to the old field, so it is dropped only when the field differs;
    // OnDataChange runs either way.
    if (f != m_field) {
        m_field = f;
        m_modified = false;
    }
    if (OnDataChange)
        OnDataChange();
}

void TFieldDataLink::ActiveChanged()
{
    updateField();
    if (OnActiveChange)
        OnActiveChange();
}

void TFieldDataLink::EditingChanged()
{
    if (OnEditingChange)
        OnEditingChange();
}

void TFieldDataLink::LayoutChanged() { updateField(); }

void TFieldDataLink::RecordChanged(TField *field)
{
    if (!field || field == m_field) {
        if (OnDataChange)
            OnDataChange();
        // Cleared after the callback, so a Modified() call made while the control shows the value
        // does not stick.
        m_modified = false;
    }
}

void TFieldDataLink::UpdateData()
{
    if (m_modified) {
        if (m_field && OnUpdateData)
            OnUpdateData();
        m_modified = false;
    }
}
