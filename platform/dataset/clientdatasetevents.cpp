// TClientDataSet: notifications to data sources and the event hooks.
#include "platform/dataset/clientdataset_p.h"
#include "platform/dataset/datasource.h"

#include <algorithm>
#include <vector>

// ---------------------------------------------------------- notifications

void TClientDataSet::DisableControls()
{
    // Calls nest: the outermost one remembers the state, and EnableControls compares against it
    // when the count is back at 0.
    if (m_disableCount++ == 0) {
        m_disableState = m_state;
        m_enableEvent = deDataSetChange;
    }
}

void TClientDataSet::EnableControls()
{
    // A call without a matching DisableControls is ignored, so the count can't fall below 0.
    if (m_disableCount == 0 || --m_disableCount > 0)
        return;
    // The state goes out first because an inactive link drops data events; it has to become active
    // before the second event can reach it.
    if (m_disableState != m_state)
        DataEvent(deUpdateState);
    if (m_disableState != dsInactive && m_state != dsInactive)
        DataEvent(m_enableEvent);
}

void TClientDataSet::DataEvent(TDataEvent event, TField *field)
{
    // Nothing is queued, deUpdateRecord and deCheckBrowseMode included, so links aren't asked for
    // pending values while controls are disabled. A closing or a layout change is remembered:
    // close and reopen in between, and EnableControls sends deLayoutChange even though the state
    // is the same as before.
    if (m_disableCount > 0) {
        if ((event == deUpdateState && m_state == dsInactive) || event == deLayoutChange)
            m_enableEvent = deLayoutChange;
        return;
    }
    if (m_sources.empty())
        return;
    // A source may detach itself (or another) while it is told.
    for (TDataSource *source : std::vector<TDataSource *>(m_sources))
        source->DataEvent(event, field);
}

void TClientDataSet::registerSource(TDataSource *source)
{
    // A source listed twice would be told of each event twice.
    if (std::find(m_sources.begin(), m_sources.end(), source) == m_sources.end())
        m_sources.push_back(source);
}

void TClientDataSet::unregisterSource(TDataSource *source)
{
    m_sources.erase(std::remove(m_sources.begin(), m_sources.end(), source), m_sources.end());
}

// ------------------------------------------------------------------ hooks

#define KVL_HOOK(fn, event)                                                                                            \
    void TClientDataSet::fn()                                                                                          \
    {                                                                                                                  \
        if (event)                                                                                                     \
            event(*this);                                                                                              \
    }
// An unset event is skipped. Exceptions pass through, so a Before handler can stop the operation
// by throwing: BeforePost runs ahead of the store being changed, BeforeDelete ahead of deleteRow.
KVL_HOOK(DoBeforeOpen, BeforeOpen)
KVL_HOOK(DoAfterOpen, AfterOpen)
KVL_HOOK(DoBeforeClose, BeforeClose)
KVL_HOOK(DoAfterClose, AfterClose)
KVL_HOOK(DoBeforeInsert, BeforeInsert)
KVL_HOOK(DoAfterInsert, AfterInsert)
KVL_HOOK(DoBeforeEdit, BeforeEdit)
KVL_HOOK(DoAfterEdit, AfterEdit)
KVL_HOOK(DoBeforePost, BeforePost)
KVL_HOOK(DoAfterPost, AfterPost)
KVL_HOOK(DoBeforeCancel, BeforeCancel)
KVL_HOOK(DoAfterCancel, AfterCancel)
KVL_HOOK(DoBeforeDelete, BeforeDelete)
KVL_HOOK(DoAfterDelete, AfterDelete)
KVL_HOOK(DoBeforeScroll, BeforeScroll)
KVL_HOOK(DoAfterScroll, AfterScroll)
#undef KVL_HOOK
