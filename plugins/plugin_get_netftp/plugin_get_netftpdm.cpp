/*
 * Declares the settings record of the FTP fetch step: the shared connection fields, then what to
 * fetch and whether to remove it afterwards. The panel binds its controls and the fetch reads its
 * values through the same name constants.
 */
#include "plugins/plugin_get_netftp/plugin_get_netftpdm.h"

const QString Tplugin_get_netftpDM::FTP_SERVER_RECV_FOLDER = QStringLiteral("FTP_SERVER_RECV_FOLDER");
const QString Tplugin_get_netftpDM::FTP_SERVER_FETCH_METHOD = QStringLiteral("FTP_SERVER_FETCH_METHOD");
const QString Tplugin_get_netftpDM::FTP_SERVER_FETCH_MASK = QStringLiteral("FTP_SERVER_FETCH_MASK");
const QString Tplugin_get_netftpDM::FTP_SERVER_FETCH_FILENAME = QStringLiteral("FTP_SERVER_FETCH_FILENAME");
const QString Tplugin_get_netftpDM::FTP_SERVER_REMOVE_FETCHED_FILES = QStringLiteral("FTP_SERVER_REMOVE_FETCHED_FILES");
const QString Tplugin_get_netftpDM::FTP_SERVER_LIST_MASK = QStringLiteral("FTP_SERVER_LIST_MASK");

Tplugin_get_netftpDM::Tplugin_get_netftpDM() : TFtpSettingsDM(QStringLiteral("plugin_get_netftp"))
{
    AddConnectionFields();
    CDSSettings.AddField(FTP_SERVER_RECV_FOLDER, ftString, 256);
    // Bound to the panel's radio buttons, whose ids are 0 for a folder and 1 for a specific file.
    CDSSettings.AddField(FTP_SERVER_FETCH_METHOD, ftInteger);
    CDSSettings.AddField(FTP_SERVER_FETCH_MASK, ftString, 60);
    CDSSettings.AddField(FTP_SERVER_FETCH_FILENAME, ftString, 256);
    // When true, getFiles records each fetch in the ledger and removal waits until the host has
    // taken the files.
    CDSSettings.AddField(FTP_SERVER_REMOVE_FETCHED_FILES, ftBoolean);
    CDSSettings.AddField(FTP_SERVER_LIST_MASK, ftString, 30);
    CreateSettings();
}

void Tplugin_get_netftpDM::TransformTextFileToXMLFile(const QString &, const QString &) {}
