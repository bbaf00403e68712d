#pragma once
// The known-key store of the import engine.
#include <QObject>

class TKeyHelperDM : public QObject {
    Q_OBJECT
public:
    explicit TKeyHelperDM(QObject *owner = nullptr);
    ~TKeyHelperDM() override;
};

extern TKeyHelperDM *KeyHelperDM;
