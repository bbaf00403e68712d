#pragma once
// A settings module with the FTP connection fields and both folder fields,
// one record, for driving the FTP module without a plug-in.
#include "plugins/common/ftpsettingsdm.h"

#include <QVariant>

class TestFtpDM : public TFtpSettingsDM {
public:
    static inline const QString Recv = QStringLiteral("FTP_SERVER_RECV_FOLDER");
    static inline const QString Send = QStringLiteral("FTP_SERVER_SEND_FOLDER");

    TestFtpDM() : TFtpSettingsDM(QStringLiteral("plugin_get_netftp"))
    {
        AddConnectionFields();
        CDSSettings.AddField(Recv, ftString, 256);
        CDSSettings.AddField(Send, ftString, 256);
        CreateSettings();
        CDSSettings.Append();
        CDSSettings.Post();
    }
    void set(const QString &field, const QVariant &value)
    {
        CDSSettings.Edit();
        CDSSettings.FieldByName(field)->SetValue(value);
        CDSSettings.Post();
    }
};
