#pragma once
// The link between one data-aware control and one field of a data source's
// dataset. The field is found by name whenever the dataset opens or its
// fields change. The control reacts to OnDataChange (show the field),
// OnEditingChange, OnActiveChange, and fills the field in OnUpdateData
// when asked before a post; Modified() marks its value as changed, Reset()
// discards the change and shows the field again.
#include "platform/dataset/datalink.h"

#include <QString>
#include <functional>

class TFieldDataLink : public TDataLink {
public:
    using TNotify = std::function<void()>;

    const QString &FieldName() const { return m_fieldName; }
    void SetFieldName(const QString &name);
    TField *Field() const { return m_field; }
    // The link is not read-only and the field can be modified.
    bool CanModify() const;
    bool Edit() override;
    void Modified() { m_modified = true; }
    bool IsModified() const { return m_modified; }
    void Reset();

    TNotify OnDataChange;
    TNotify OnEditingChange;
    TNotify OnUpdateData;
    TNotify OnActiveChange;

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void RecordChanged(TField *field) override;
    void UpdateData() override;

private:
    void updateField();

    QString m_fieldName;
    TField *m_field = nullptr;
    bool m_modified = false;
};
