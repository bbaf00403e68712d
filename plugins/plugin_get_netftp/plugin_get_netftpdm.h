#pragma once
// Settings of the FTP fetch module: the connection, the folder to fetch
// from, the mask names must match, and whether fetched files are removed
// from the server. There are no defaults.
#include "plugins/common/ftpsettingsdm.h"

class Tplugin_get_netftpDM : public TFtpSettingsDM {
public:
    Tplugin_get_netftpDM();

    static const QString FTP_SERVER_RECV_FOLDER;
    static const QString FTP_SERVER_FETCH_METHOD;
    static const QString FTP_SERVER_FETCH_MASK;
    static const QString FTP_SERVER_FETCH_FILENAME;
    static const QString FTP_SERVER_REMOVE_FETCHED_FILES;
    static const QString FTP_SERVER_LIST_MASK;

    // No transformation on fetch: kept for the shape all fetch modules share.
    void TransformTextFileToXMLFile(const QString &textfile, const QString &xmlfile);
};
