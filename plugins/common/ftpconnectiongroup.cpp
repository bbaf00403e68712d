/*
 * Builds the form for an FTP connection and hands its inputs to a settings binder under the names
 * of the record's fields. TestFtpConnection stands apart from the form: it works on a TDMFTP the
 * caller supplies, reports the outcome and then disconnects.
 */
#include "plugins/common/ftpconnectiongroup.h"

#include "foundation/exceptiontext.h"
#include "platform/ui/messagedlgsv.h"
#include "plugins/common/dmftp.h"
#include "plugins/common/ftpsettingsdm.h"
#include "plugins/common/settingsbinder.h"
#include "plugins/common/visualpluginbase.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>

TFtpConnectionGroup::TFtpConnectionGroup(TSettingsBinder *binder, QWidget *parent)
    : QGroupBox(QStringLiteral("Anslutning"), parent)
{
    auto *form = new QFormLayout(this);
    HostEdit = new QLineEdit(this);
    // Widget names reuse the field constants, so findChild can look an input up by its field's
    // name.
    HostEdit->setObjectName(TFtpSettingsDM::FTP_SERVER_HOSTNAME);
    UserEdit = new QLineEdit(this);
    UserEdit->setObjectName(TFtpSettingsDM::FTP_SERVER_USERNAME);
    PasswordEdit = new QLineEdit(this);
    PasswordEdit->setObjectName(TFtpSettingsDM::FTP_SERVER_PASSWORD);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    PassiveCheck = new QCheckBox(QStringLiteral("Kör överföring i passivt läge"), this);
    PassiveCheck->setObjectName(TFtpSettingsDM::FTP_SERVER_USE_PASSIVE_MODE);
    PortEdit = new QLineEdit(this);
    PortEdit->setObjectName(TFtpSettingsDM::FTP_SERVER_PORT);
    // Letters are refused, but the edit can still be left empty: Qt treats that as unfinished
    // input, not as invalid.
    PortEdit->setValidator(new QIntValidator(0, 65535, PortEdit));
    // No handler is attached here, so the creator of the group has to connect the button.
    TestButton = new QPushButton(QStringLiteral("Testa"), this);
    TestButton->setObjectName(QStringLiteral("TestConnection"));

    form->addRow(QStringLiteral("Server"), HostEdit);
    form->addRow(QStringLiteral("Användare"), UserEdit);
    form->addRow(QStringLiteral("Lösenord"), PasswordEdit);
    form->addRow(QString(), PassiveCheck);
    form->addRow(QStringLiteral("Port:"), PortEdit);
    form->addRow(QString(), TestButton);

    binder->BindEdit(HostEdit, TFtpSettingsDM::FTP_SERVER_HOSTNAME);
    binder->BindEdit(UserEdit, TFtpSettingsDM::FTP_SERVER_USERNAME);
    binder->BindEdit(PasswordEdit, TFtpSettingsDM::FTP_SERVER_PASSWORD);
    binder->BindCheck(PassiveCheck, TFtpSettingsDM::FTP_SERVER_USE_PASSIVE_MODE);
    binder->BindEdit(PortEdit, TFtpSettingsDM::FTP_SERVER_PORT);
}

void TestFtpConnection(TDMFTP &ftp)
{
    try {
        QString why;
        if (ftp.TestConnection(0, &why))
            MessageDlgSv(QStringLiteral("Anslutningen lyckades"), ui::MsgDlgType::Information, ui::MsgDlgBtn::OK);
        else
            MessageDlgSv(QStringLiteral("Anslutning misslyckades : ") + why, ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    } catch (...) {
        // A refusal that TestConnection reports comes up in the box with its reason; an exception
        // goes to the log instead.
        TVisualPluginBase::AppendLog(
            ftp.alogfile, QStringLiteral("Testet av anslutningen avbröts: ") + messageOf(std::current_exception()));
    }
    // Placed after the catch so that success, refusal and an exception all reach the disconnect.
    ftp.DisconnectFTP();
}
