#pragma once
// The data link: one client of a data source (a control, a grid model, a
// detail table). It follows the source's dataset and receives its
// notifications through the virtual functions below.
#include "platform/dataset/dbtypes.h"

class TClientDataSet;
class TDataSource;
class TField;

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink &) = delete;
    TDataLink &operator=(const TDataLink &) = delete;

    TDataSource *DataSource() const { return m_dataSource; }
    void SetDataSource(TDataSource *source);
    TClientDataSet *DataSet() const;
    // The source is enabled and its dataset open.
    bool Active() const { return m_active; }
    // The dataset is being edited or inserted and the link is not read-only.
    bool Editing() const { return m_editing; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly);
    // Puts the dataset into edit state when the source allows it; whether
    // the link is editing afterwards.
    virtual bool Edit();
    // Asks the link to write its pending value (UpdateData).
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void EditingChanged() {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void RecordChanged(TField * /*field*/) {}
    virtual void UpdateData() {}
    virtual void CheckBrowseMode() {}
    virtual void FocusControl(TField * /*field*/) {}

private:
    friend class TDataSource;
    void DataEvent(TDataEvent event, TField *field);
    void updateState();
    void detach();

    TDataSource *m_dataSource = nullptr;
    bool m_active = false;
    bool m_editing = false;
    bool m_readOnly = false;
    bool m_updating = false;
};
