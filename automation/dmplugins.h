#pragma once
// Rules, rule items and the plug-in host.
#include <QObject>

class TDMPlugins : public QObject {
    Q_OBJECT
public:
    explicit TDMPlugins(QObject *owner = nullptr);
    ~TDMPlugins() override;
};

extern TDMPlugins *DMPlugins;
