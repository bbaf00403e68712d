#pragma once
// "Skicka prislista": the running number and agreement reference of one
// customer's price list, asked before the list is exported. The dialog
// edits the current row of CDSExportCustomerPricelistData; only OK writes
// what was typed into it.
#include <QDialog>

class QLineEdit;
class TClientDataSet;

class TFormExtraPriceListData : public QDialog {
    Q_OBJECT
public:
    TFormExtraPriceListData(TClientDataSet &data, QWidget *owner = nullptr);

    // Asks for the extra data of the current row: the dialog when the
    // program has a window, else the dialog service (a run without a window
    // logs the question and answers it as cancelled). True for OK.
    static bool Ask(TClientDataSet &data);

    QLineEdit *customerNumberEdit = nullptr;
    QLineEdit *customerNameEdit = nullptr;
    QLineEdit *serialEdit = nullptr;
    QLineEdit *agreementEdit = nullptr;

    void accept() override;

private:
    TClientDataSet &m_data;
};
