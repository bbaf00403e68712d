#pragma once
// The file record attached to a file line of the progress tree: the line
// opens this file's folder when double-clicked.
#include <QString>

class TLogItemFile {
public:
    explicit TLogItemFile(const QString &filename) : FFilename(filename) {}
    QString FFilename;
};
