/*
 * Connects a client to a data source and caches whether the link is active and whether it is
 * editing. Changes of source, read-only setting or dataset state end in updateState, which works
 * out both flags and calls a hook only when one differs. DataEvent hands the other notifications
 * to the virtual functions while the link is active.
 */
#include "platform/dataset/datalink.h"

#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datasource.h"

TDataLink::~TDataLink()
{
    if (m_dataSource)
        m_dataSource->removeLink(this);
}

void TDataLink::SetDataSource(TDataSource *source)
{
    if (source == m_dataSource)
        return;
    if (m_dataSource)
        m_dataSource->removeLink(this);
    // The pointer is set before addLink, so the source finds the link already pointing at it.
    m_dataSource = source;
    if (m_dataSource)
        m_dataSource->addLink(this);
    updateState();
}

TClientDataSet *TDataLink::DataSet() const { return m_dataSource ? m_dataSource->DataSet() : nullptr; }

void TDataLink::SetReadOnly(bool readOnly)
{
    if (m_readOnly == readOnly)
        return;
    m_readOnly = readOnly;
    updateState();
}

bool TDataLink::Edit()
{
    if (!m_readOnly && m_dataSource)
        m_dataSource->Edit();
    // The answer is the cached flag, which changes when the dataset's deUpdateState comes back
    // through DataEvent during the call.
    return m_editing;
}

void TDataLink::UpdateRecord()
{
    // While UpdateData writes to a field, the resulting field events are held back in DataEvent,
    // so the client doesn't reload in the middle of its own write. The flag is also reset on an
    // exception, or the link would stay deaf to them.
    m_updating = true;
    try {
        UpdateData();
    } catch (...) {
        m_updating = false;
        throw;
    }
    m_updating = false;
}

void TDataLink::detach()
{
    // Doesn't call removeLink, unlike SetDataSource.
    m_dataSource = nullptr;
    updateState();
}

void TDataLink::updateState()
{
    const bool active =
        m_dataSource && m_dataSource->Enabled() && m_dataSource->DataSet() && m_dataSource->DataSet()->Active();
    if (active != m_active) {
        m_active = active;
        // Cleared before ActiveChanged, so that hook doesn't see an inactive link as editing.
        // EditingChanged isn't called for this change.
        if (!active)
            m_editing = false;
        ActiveChanged();
    }
    const TDataSetState state = m_dataSource ? m_dataSource->State() : dsInactive;
    const bool editing = m_active && !m_readOnly && (state == dsEdit || state == dsInsert);
    if (editing != m_editing) {
        m_editing = editing;
        EditingChanged();
    }
}

void TDataLink::DataEvent(TDataEvent event, TField *field)
{
    if (event == deUpdateState) {
        updateState();
        return;
    }
    if (!m_active)
        return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (!m_updating)
            RecordChanged(field);
        break;
    case deDataSetChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(0); break;
    case deLayoutChange: LayoutChanged(); break;
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    case deFocusControl: FocusControl(field); break;
    default: break;
    }
}
