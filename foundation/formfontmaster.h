#pragma once
// Placed on a form, gives the form the desktop's font once it has been set
// up, keeping the font it was designed with in DesignedFont. Child widgets
// that follow their parent's font change with it.
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QWidget>

class TFormFontMaster : public QObject {
    Q_OBJECT
public:
    // `owner` is the form; the component belongs to it.
    explicit TFormFontMaster(QWidget *owner);

    const QFont &DesignedFont() const { return m_designedFont; }
    const QFont &DesktopIconFont() const { return m_desktopIconFont; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    QPointer<QWidget> m_form;
    QFont m_designedFont;
    QFont m_desktopIconFont;
    bool m_applied = false;
};
