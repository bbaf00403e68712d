/*
 * Relays the events of a dataset to the registered links and then to the source's own callbacks.
 * State updates pass even while the source is disabled; other events are dropped then. SetDataSet
 * keeps the registration with the dataset in step with the pointer and announces the switch as a
 * state update.
 */
#include "platform/dataset/datasource.h"

#include "platform/dataset/clientdataset.h"
#include "platform/dataset/datalink.h"

#include <algorithm>

TDataSource::TDataSource(TClientDataSet *dataSet) { SetDataSet(dataSet); }

TDataSource::~TDataSource()
{
    // Done while the links are still attached, so that they hear of the loss. The loop below runs
    // over a copy, which lets m_links change during detach.
    SetDataSet(nullptr);
    for (TDataLink *link : std::vector<TDataLink *>(m_links))
        link->detach();
}

void TDataSource::SetDataSet(TClientDataSet *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    if (m_dataSet)
        m_dataSet->unregisterSource(this);
    m_dataSet = dataSet;
    if (m_dataSet)
        m_dataSet->registerSource(this);
    DataEvent(deUpdateState, nullptr);
}

void TDataSource::SetEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    notifyLinks(deUpdateState, nullptr);
}

TDataSetState TDataSource::State() const { return (m_dataSet && m_enabled) ? m_dataSet->State() : dsInactive; }

void TDataSource::Edit()
{
    // State gives dsInactive without a dataset, so this test also guards the pointer.
    if (m_autoEdit && State() == dsBrowse)
        m_dataSet->Edit();
}

void TDataSource::addLink(TDataLink *link)
{
    if (std::find(m_links.begin(), m_links.end(), link) == m_links.end())
        m_links.push_back(link);
}

void TDataSource::removeLink(TDataLink *link)
{
    m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
}

void TDataSource::notifyLinks(TDataEvent event, TField *field)
{
    // Iterating over a copy keeps the loop valid when links come or go; one added meanwhile waits
    // for the next event.
    const std::vector<TDataLink *> links(m_links);
    for (TDataLink *link : links) {
        // A link may leave while another one is notified.
        if (std::find(m_links.begin(), m_links.end(), link) != m_links.end())
            link->DataEvent(event, field);
    }
}

void TDataSource::DataEvent(TDataEvent event, TField *field)
{
    if (event == deUpdateState) {
        notifyLinks(event, field);
        if (OnStateChange)
            OnStateChange(*this);
        return;
    }
    if (!m_enabled)
        return;
    notifyLinks(event, field);
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (OnDataChange)
            OnDataChange(*this, field);
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange)
            OnDataChange(*this, nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData)
            OnUpdateData(*this);
        break;
    default: break;
    }
}
