#pragma once
// The import module: loads XML files and writes their documents into the ERP.
#include <QObject>

class TDMImport : public QObject {
    Q_OBJECT
public:
    explicit TDMImport(QObject *owner = nullptr);
    ~TDMImport() override;
};

extern TDMImport *DMImport;
