#pragma once
// The group "Anslutning" of the FTP modules' panels: server, user,
// password (masked), passive mode, port and the button "Testa", bound to
// the connection fields of the settings record.
#include <QGroupBox>

class QCheckBox;
class TDMFTP;
class QLineEdit;
class QPushButton;
class TSettingsBinder;

class TFtpConnectionGroup : public QGroupBox {
    Q_OBJECT
public:
    TFtpConnectionGroup(TSettingsBinder *binder, QWidget *parent = nullptr);

    QLineEdit *HostEdit = nullptr;
    QLineEdit *UserEdit = nullptr;
    QLineEdit *PasswordEdit = nullptr;
    QCheckBox *PassiveCheck = nullptr;
    QLineEdit *PortEdit = nullptr;
    QPushButton *TestButton = nullptr;
};

// "Testa": connects with the settings, disconnects, and says in a message
// box how it went. Never raises.
void TestFtpConnection(TDMFTP &ftp);
