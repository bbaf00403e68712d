/*
 * Lets the operator complete the serial number and agreement reference of a price list in the
 * current record of a data set. Ask is the entry: it shows the dialog where a window is possible
 * and otherwise puts the question to the dialog service. The dialog copies the fields into its
 * edits when it is built, and accept writes two of them back and posts. The service route writes
 * nothing, so an OK there takes the record with the values it already has.
 */
#include "export/formextrapricelistdata.h"

#include "platform/dataset/clientdataset.h"
#include "platform/dataset/field.h"
#include "platform/ui/dialogservice.h"
#include "platform/win/convert.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace {

QString fieldText(TClientDataSet &data, const char *name)
{
    return data.FieldByName(QString::fromLatin1(name))->AsString();
}

} // namespace

TFormExtraPriceListData::TFormExtraPriceListData(TClientDataSet &data, QWidget *owner) : QDialog(owner), m_data(data)
{
    setWindowTitle(QStringLiteral("Skicka prislista"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Mer uppgifter för prislista som inte finns i Administration"), this));

    auto *group = new QGroupBox(QStringLiteral("Kund:"), this);
    auto *groupLayout = new QFormLayout(group);
    auto *customerRow = new QHBoxLayout;
    customerNumberEdit = new QLineEdit(fieldText(data, "customernumber"), group);
    customerNameEdit = new QLineEdit(fieldText(data, "customername"), group);
    // Number and name are for display: they take no focus, and accept does not write them back.
    for (QLineEdit *e : {customerNumberEdit, customerNameEdit}) {
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::NoFocus);
        customerRow->addWidget(e);
    }
    groupLayout->addRow(QStringLiteral("Kundnr"), customerRow);
    layout->addWidget(group);

    auto *form = new QFormLayout;
    serialEdit = new QLineEdit(fieldText(data, "lopnr"), this);
    agreementEdit = new QLineEdit(fieldText(data, "agreementref"), this);
    // Caps the input at the field's own size, so that accept does not store a longer text than the
    // field is declared for.
    agreementEdit->setMaxLength(data.FieldByName(QStringLiteral("agreementref"))->Size());
    form->addRow(QStringLiteral("Prislista - Löpnr"), serialEdit);
    form->addRow(QStringLiteral("Avtalsnummer / Referens till avtalsnummer"), agreementEdit);
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("A&vbryt"), QDialogButtonBox::RejectRole);
    ok->setAutoDefault(false);
    // accept is virtual, so this reaches the override below, which may keep the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Enter moves on to the next control, as in the other data forms.
    for (QLineEdit *e : {serialEdit, agreementEdit})
        connect(e, &QLineEdit::returnPressed, this, [this] { focusNextChild(); });
    agreementEdit->setFocus();
}

void TFormExtraPriceListData::accept()
{
    qint64 serial = 0;
    // Checked before the record is touched: " 12 " is trimmed and read as 12, while "12a" returns
    // the focus with the text selected and leaves the dialog open.
    if (!win::TryStrToInt64(serialEdit->text().trimmed(), serial)) {
        serialEdit->setFocus();
        serialEdit->selectAll();
        return;
    }
    m_data.Edit();
    try {
        m_data.FieldByName(QStringLiteral("lopnr"))->SetAsLargeInt(serial);
        m_data.FieldByName(QStringLiteral("agreementref"))->SetAsString(agreementEdit->text());
        m_data.Post();
    } catch (...) {
        // Drops the unfinished edit so that the record does not stay in edit state; the rethrow
        // also skips the closing below.
        m_data.Cancel();
        throw;
    }
    // Comes after Post, so an Accepted result means that the values are in the record.
    QDialog::accept();
}

bool TFormExtraPriceListData::Ask(TClientDataSet &data)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // Widgets belong to the thread of a QApplication, and the cast gives null for a plain
    // QCoreApplication. An installed dialog service takes precedence even where a window could be
    // shown.
    const bool window =
        app && QThread::currentThread() == app->thread() && !ui::isHeadless() && !ui::installedDialogService();
    if (window) {
        TFormExtraPriceListData dialog(data, QApplication::activeWindow());
        return dialog.exec() == QDialog::Accepted;
    }
    // Without a window the question goes to the dialog service, which logs
    // it and answers (a run without a window: cancelled, nothing blocks).
    ui::MessageDialogRequest request;
    request.type = ui::MsgDlgType::Custom;
    request.title = QStringLiteral("Skicka prislista");
    request.text = QStringLiteral("Mer uppgifter för prislista som inte finns i Administration: kund %1 %2, "
                                  "löpnr %3, avtal [%4]")
                       .arg(fieldText(data, "customernumber"), fieldText(data, "customername"),
                            fieldText(data, "lopnr"), fieldText(data, "agreementref"));
    request.buttons = {{ui::MsgDlgBtn::OK, QStringLiteral("&OK")}, {ui::MsgDlgBtn::Cancel, QStringLiteral("A&vbryt")}};
    return ui::dialogService().showMessage(request) == ui::mrOk;
}
