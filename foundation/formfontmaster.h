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

    const QFont &DesignedFont() const { return designedFont_; }
    const QFont &DesktopIconFont() const { return desktopIconFont_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();

    QPointer<QWidget> form_;
    QFont designedFont_;
    QFont desktopIconFont_;
    bool applied_ = false;
};
