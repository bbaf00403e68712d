#pragma once
// Swedish texts for the toolkit's own dialogs (the folder picker, standard
// buttons, edit menus). The toolkit's Swedish translation file is loaded
// when the system has one; texts it lacks come from a small table of our
// own, so the folder picker never speaks English.
class QCoreApplication;

namespace ui {

// Installs the translators on the application; call once after it exists.
void installSwedishToolkitTranslation(QCoreApplication &app);

} // namespace ui
