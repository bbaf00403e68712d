#pragma once
// The data source: what data-aware controls and grids connect to. It
// passes the notifications of its dataset to its data links and to its own
// events, and can be switched off (Enabled) without unlinking them.
#include "platform/dataset/dbtypes.h"

#include <functional>
#include <vector>

class TClientDataSet;
class TDataLink;
class TField;

class TDataSource {
public:
    explicit TDataSource(TClientDataSet *dataSet = nullptr);
    ~TDataSource();
    TDataSource(const TDataSource &) = delete;
    TDataSource &operator=(const TDataSource &) = delete;

    TClientDataSet *DataSet() const { return m_dataSet; }
    void SetDataSet(TClientDataSet *dataSet);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    // Whether a control's edit may put the dataset into edit state.
    bool AutoEdit() const { return m_autoEdit; }
    void SetAutoEdit(bool autoEdit) { m_autoEdit = autoEdit; }
    TDataSetState State() const;
    // Puts the dataset into edit state when AutoEdit and it is browsing.
    void Edit();

    std::function<void(TDataSource &, TField *)> OnDataChange; // field, or null for the record
    std::function<void(TDataSource &)> OnStateChange;
    std::function<void(TDataSource &)> OnUpdateData;

private:
    friend class TClientDataSet;
    friend class TDataLink;
    void DataEvent(TDataEvent event, TField *field);
    void addLink(TDataLink *link);
    void removeLink(TDataLink *link);
    void notifyLinks(TDataEvent event, TField *field);

    TClientDataSet *m_dataSet = nullptr;
    bool m_enabled = true;
    bool m_autoEdit = true;
    std::vector<TDataLink *> m_links;
};
