#include "plugins/plugin_put_netftp/visualplugin.h"

#include "foundation/exceptiontext.h"
#include "foundation/messagedlgsv.h"
#include "platform/modules/hymodulecontroller.h"
#include "plugins/common/dmftp.h"
#include "plugins/common/ftpconnectiongroup.h"
#include "plugins/common/settingsbinder.h"
#include "plugins/common/visualmodulecontroller.h"
#include "plugins/plugin_put_netftp/plugin_put_netftpdm.h"

#include <QFileInfo>
#include <QFont>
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

TVisualPlugin::TVisualPlugin()
    : TVisualPluginBase(ModuleTitle(), std::make_unique<Tplugin_put_netftpDM>())
{
    m_ftp = std::make_unique<TDMFTP>(dm(), kPrefix, Tplugin_put_netftpDM::FTP_SERVER_SEND_FOLDER);
    m_binder = new TSettingsBinder(&dm().CDSSettings, this);

    setWindowTitle(QStringLiteral("Inställningar för ZNX import"));
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(QStringLiteral("Inställningar för transformationen"), this);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    heading->setFont(font);
    layout->addWidget(heading);

    m_connection = new TFtpConnectionGroup(m_binder, this);
    connect(m_connection->TestButton, &QAbstractButton::clicked, this, [this] { TestConnectionExecute(); });
    layout->addWidget(m_connection);

    const auto addEdit = [this](QWidget *box, QFormLayout *form, const QString &caption, const QString &fieldName) {
        auto *edit = new QLineEdit(box);
        edit->setObjectName(fieldName);
        form->addRow(caption, edit);
        m_binder->BindEdit(edit, fieldName);
        return edit;
    };
    auto *placement = new QGroupBox(QStringLiteral("Placering"), this);
    auto *placementForm = new QFormLayout(placement);
    addEdit(placement, placementForm, QStringLiteral("Mapp att placera filer i"),
            Tplugin_put_netftpDM::FTP_SERVER_SEND_FOLDER);
    addEdit(placement, placementForm, QStringLiteral("Device att placera filer i"),
            Tplugin_put_netftpDM::FTP_SERVER_DEVICE);
    layout->addWidget(placement);

    auto *trigger = new QGroupBox(QStringLiteral("Trigger"), this);
    auto *triggerLayout = new QHBoxLayout(trigger);
    auto *triggerForm = new QFormLayout();
    addEdit(trigger, triggerForm, QStringLiteral("Trigger till FTP efter PUT"),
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

Tplugin_put_netftpDM &TVisualPlugin::dm()
{
    return static_cast<Tplugin_put_netftpDM &>(Settings());
}

QString TVisualPlugin::field(const QString &name)
{
    TClientDataSet &cds = dm().CDSSettings;
    if (!cds.Active() || cds.IsEmpty())
        return QString();
    return cds.FieldByName(name)->AsString();
}

void TVisualPlugin::log(const QString &text) const
{
    WriteLog(kPrefix + text);
}

bool TVisualPlugin::QueryInterface(const QUuid &iid, void **obj) noexcept
{
    if (obj && iid == Ivdx_put::IID) {
        *obj = static_cast<Ivdx_put *>(this);
        return true;
    }
    return TVisualPluginBase::QueryInterface(iid, obj);
}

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
    bool result = true;
    try {
        m_ftp->ConnectToFTP(0);
        m_ftp->gotoSendDir(0, QString());
        const QString name = QFileInfo(Files).fileName();
        const QString remote = field(Tplugin_put_netftpDM::FTP_SERVER_DEVICE) + name;
        log(QStringLiteral("Skickar fil [") + Files + QStringLiteral("] [") + TDMFTP::EscapedName(remote)
            + QLatin1Char(']'));
        m_ftp->SendFile(Files, remote);
        log(QStringLiteral("Fil skickad"));
        QThread::msleep(200);

        const QString trigger = TriggerFor(field(Tplugin_put_netftpDM::FTP_SERVER_TRIGGER_ON_PUT), name);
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
                        + TDMFTP::EscapedName(remote) + QStringLiteral("] men triggern [")
                        + TDMFTP::EscapedName(trigger) + QStringLiteral("] misslyckades: ") + why;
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

void TVisualPlugin::TestConnectionExecute()
{
    try {
        QString why;
        if (m_ftp->TestConnection(0, &why))
            MessageDlgSv(QStringLiteral("Anslutningen lyckades"), ui::MsgDlgType::Information, ui::MsgDlgBtn::OK);
        else
            MessageDlgSv(QStringLiteral("Anslutning misslyckades : ") + why, ui::MsgDlgType::Error, ui::MsgDlgBtn::OK);
    } catch (...) {
    }
    m_ftp->DisconnectFTP();
}

void TVisualPlugin::SettingsChanged()
{
    m_binder->Refresh();
}

} // namespace plugin_put_netftp

KVL_PLUGIN_MODULE(plugin_put_netftp::TVisualPlugin)
