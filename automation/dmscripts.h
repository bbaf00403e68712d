#pragma once
// The script list: every "*.pas" file under the script folder.
#include <QObject>
#include <QStringList>

class TDMScripts : public QObject {
    Q_OBJECT
public:
    explicit TDMScripts(QObject *owner = nullptr);
    ~TDMScripts() override;

    // Empties the list and lists every "*.pas" file under the script folder,
    // subfolders included, sorted by path ignoring case.
    void FindScripts();
    const QStringList &Scripts() const { return m_scripts; }

private:
    QStringList m_scripts;
};

extern TDMScripts *DMScripts;
