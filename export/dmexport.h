#pragma once
// The export module: writes ERP data to XML files.
#include <QObject>

class TDMExport : public QObject {
    Q_OBJECT
public:
    explicit TDMExport(QObject *owner = nullptr);
    ~TDMExport() override;
};

extern TDMExport *DMExport;
