#pragma once
// The program's own pictures, drawn at run time: the state icons of the
// progress tree (one per line code), the phase-header images, the tool-bar
// and start-button pictures and the logo.
#include <QIcon>
#include <QPixmap>

class TAppIcons {
public:
    enum Action { Settings, Export, Import, Script, ImportFolder, ExportFolder, Update, About };

    // 16 x 16 state icon of a line code; a null icon for codes without one.
    static QIcon stateIcon(int code);
    // 24 x 24 header image of index idx (0 is the connect phase); a null
    // pixmap for an index outside the list.
    static QPixmap headerImage(int idx);
    static int headerImageCount();
    // Picture of an action at the given edge length.
    static QPixmap actionImage(Action action, int size);
    static QIcon actionIcon(Action action);
    // The product picture.
    static QPixmap logo(int size);
};
