#include "plugins/plugin_put_netftp/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "platform/modules/hymodulecontroller.h"
#include "plugins/common/dmftp.h"
#include "plugins/common/ftpconnectiongroup.h"
#include "plugins/common/paneltext.h"
#include "plugins/common/settingsbinder.h"
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_put_netftp/plugin_put_netftpdm.h"

#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace plugin_put_netftp {

namespace {
const QString kPrefix = QStringLiteral("plugin_put_netftp::");
} // namespace

TVisualPlugin::TVisualPlugin() : TVisualStepPlugin(ModuleTitle(), std::make_unique<Tplugin_put_netftpDM>())
{
    m_ftp = std::make_unique<TDMFTP>(dm(), kPrefix, Tplugin_put_netftpDM::FTP_SERVER_SEND_FOLDER);
    m_binder = new TSettingsBinder(&dm().CDSSettings, this);

    setWindowTitle(QStringLiteral("Inställningar för ZNX import"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(NewHeading(QStringLiteral("Inställningar för transformationen"), this, 1.3));

    m_connection = new TFtpConnectionGroup(m_binder, this);
    connect(m_connection->TestButton, &QAbstractButton::clicked, this, [this] { TestConnectionExecute(); });
    layout->addWidget(m_connection);

    auto *placement = new QGroupBox(QStringLiteral("Placering"), this);
    auto *placementForm = new QFormLayout(placement);
    m_binder->AddEdit(placement, placementForm, QStringLiteral("Mapp att placera filer i"),
                      Tplugin_put_netftpDM::FTP_SERVER_SEND_FOLDER);
    m_binder->AddEdit(placement, placementForm, QStringLiteral("Device att placera filer i"),
                      Tplugin_put_netftpDM::FTP_SERVER_DEVICE);
    layout->addWidget(placement);

    auto *trigger = new QGroupBox(QStringLiteral("Trigger"), this);
    auto *triggerLayout = new QHBoxLayout(trigger);
    auto *triggerForm = new QFormLayout();
    m_binder->AddEdit(trigger, triggerForm, QStringLiteral("Trigger till FTP efter PUT"),
                      Tplugin_put_netftpDM::FTP_SERVER_TRIGGER_ON_PUT);
    triggerLayout->addLayout(triggerForm, 1);
    auto *hint = new QPlainTextEdit(QStringLiteral("$filename"), trigger);
    hint->setReadOnly(true);
    hint->setMaximumHeight(hint->fontMetrics().height() * 3);
    triggerLayout->addWidget(hint);
    layout->addWidget(trigger);
    layout->addStretch(1);
}

TVisualPlugin::~TVisualPlugin() = default;

Tplugin_put_netftpDM &TVisualPlugin::dm() { return static_cast<Tplugin_put_netftpDM &>(Settings()); }

void TVisualPlugin::log(const QString &text) const { WriteLog(kPrefix + text); }

void TVisualPlugin::setLogFile(const QString &file) noexcept
{
    TVisualPluginBase::setLogFile(file);
    m_ftp->alogfile = file;
}

QString TVisualPlugin::TriggerFor(const QString &trigger, const QString &fileName)
{
    QString command = trigger.trimmed();
    command.replace(QStringLiteral("$filename"), fileName, Qt::CaseInsensitive);
    return command;
}

bool TVisualPlugin::PutFile(const QString &Files) noexcept
{
    error.clear();
    ClearNotices();
    bool result = true;
    try {
        m_ftp->ConnectToFTP(0);
        m_ftp->gotoSendDir(0, QString());
        const QString name = QFileInfo(Files).fileName();
        const QString remote = Settings().FieldText(Tplugin_put_netftpDM::FTP_SERVER_DEVICE) + name;
        log(QStringLiteral("Skickar fil [") + Files + QStringLiteral("] [") + TDMFTP::EscapedName(remote)
            + QLatin1Char(']'));
        m_ftp->SendNotices.clear();
        struct Notices {
            TVisualPlugin *self;
            ~Notices()
            {
                for (const QString &text : std::as_const(self->m_ftp->SendNotices))
                    self->AddNotice(level::Warning, text);
                self->m_ftp->SendNotices.clear();
            }
        } notices{this};
        m_ftp->SendFile(Files, remote);
        log(QStringLiteral("Fil skickad"));
        QThread::msleep(200);

        const QString trigger = TriggerFor(Settings().FieldText(Tplugin_put_netftpDM::FTP_SERVER_TRIGGER_ON_PUT), name);
        if (!trigger.isEmpty()) {
            log(QStringLiteral("Running command [") + TDMFTP::EscapedName(trigger) + QLatin1Char(']'));
            QString why;
            try {
                result = m_ftp->RemoteCommand(trigger);
                if (!result)
                    why = QStringLiteral("svar ") + QString::number(m_ftp->LastReplyCode());
            } catch (const std::exception &e) {
                result = false;
                why = messageOf(e);
            }
            if (!result) {
                // The file is on the server; only the trigger failed.
                error = QStringLiteral("Filen ") + name + QStringLiteral(" skickades som [")
                    + TDMFTP::EscapedName(remote) + QStringLiteral("] men triggern [") + TDMFTP::EscapedName(trigger)
                    + QStringLiteral("] misslyckades: ") + why;
                log(error);
            }
        }
        m_ftp->DisconnectFTP();
        return result;
    } catch (const std::exception &e) {
        error = messageOf(e);
    } catch (...) {
        error = QStringLiteral("Okänt fel vid sändning");
    }
    log(QStringLiteral("Kunde inte skicka upp fil : ") + error);
    log(QStringLiteral("Försökte skicka fil : ") + Files);
    m_ftp->DisconnectFTP();
    return false;
}

void TVisualPlugin::TestConnectionExecute() { TestFtpConnection(*m_ftp); }

void TVisualPlugin::SettingsChanged() { m_binder->Refresh(); }

} // namespace plugin_put_netftp

KVL_PLUGIN_MODULE(plugin_put_netftp::TVisualPlugin)
