#pragma once
// Internals shared by the files of TClientDataSet: the field-list splitter and
// the link that makes a dataset follow its master.
#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datalink.h"

#include <QStringList>

namespace dsd {

// The names of a ';'-separated field list, trimmed, empty names left out.
inline QStringList splitFieldNames(const QString &fields)
{
    // One name, the usual case, without splitting.
    if (!fields.contains(QLatin1Char(';'))) {
        const QString name = fields.trimmed();
        return name.isEmpty() ? QStringList() : QStringList{name};
    }
    QStringList out;
    for (const QString &part : fields.split(QLatin1Char(';'))) {
        const QString name = part.trimmed();
        if (!name.isEmpty())
            out.append(name);
    }
    return out;
}

} // namespace dsd

// The detail side of a master-detail link: follows the master's data source.
class TClientDataSet::MasterLink : public TDataLink {
public:
    explicit MasterLink(TClientDataSet *detail) : m_detail(detail) {}

protected:
    void ActiveChanged() override { m_detail->masterChanged(); }
    void DataSetChanged() override { m_detail->masterChanged(); }
    void DataSetScrolled(int) override { m_detail->masterChanged(); }
    void RecordChanged(TField *field) override
    {
        if (!field) {
            m_detail->masterChanged();
            return;
        }
        for (const QString &name : dsd::splitFieldNames(m_detail->m_masterFields)) {
            if (name.compare(field->FieldName(), Qt::CaseInsensitive) == 0) {
                m_detail->masterChanged();
                return;
            }
        }
    }
    void CheckBrowseMode() override
    {
        if (m_detail->m_state == dsEdit || m_detail->m_state == dsInsert)
            m_detail->CheckBrowseMode();
    }

private:
    TClientDataSet *m_detail;
};
