#pragma once
// One source record of an export node builder: the current record of an ERP
// table dataset, read by ADK field index in the field's own text form.
#include "platform/win/datetime.h"

#include <QString>

class TAdkDataSet;

class TExportRecord {
public:
    virtual ~TExportRecord() = default;
    // The field's text (empty for a null value). An index the table does not
    // have raises.
    virtual QString text(int adkIndex) const = 0;
    // The field as a decimal; null reads as 0.
    virtual double number(int adkIndex) const = 0;
    // The field as an integer; null reads as 0, a text that is no integer raises.
    virtual int integer(int adkIndex) const = 0;
    // The field as a date; null reads as 0.
    virtual TDateTime date(int adkIndex) const = 0;
};

// The current record of an ERP table dataset (which must be open). A field
// the dataset left out of a partly read record is read from the ERP when asked.
class TAdkExportRecord : public TExportRecord {
public:
    explicit TAdkExportRecord(TAdkDataSet &dataSet) : m_dataSet(dataSet) {}
    QString text(int adkIndex) const override;
    double number(int adkIndex) const override;
    int integer(int adkIndex) const override;
    TDateTime date(int adkIndex) const override;

private:
    TAdkDataSet &m_dataSet;
};
