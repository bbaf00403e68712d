#pragma once
// The settings data module of the two FTP modules: the connection fields
// they share, the password (FTP_SERVER_PASSWORD) kept protected in
// plugins.ini as TPasswordSettingsDM keeps it.
#include "plugins/common/passwordsettingsdm.h"

#include <QString>

class TFtpSettingsDM : public TPasswordSettingsDM {
public:
    explicit TFtpSettingsDM(const QString &moduleTitle);
    ~TFtpSettingsDM() override;

    static const QString FTP_SERVER_HOSTNAME;
    static const QString FTP_SERVER_USERNAME;
    static const QString FTP_SERVER_PASSWORD;
    static const QString FTP_SERVER_USE_PASSIVE_MODE;
    static const QString FTP_SERVER_PORT;

protected:
    // Adds the connection fields, in the panel's order.
    void AddConnectionFields();
};
