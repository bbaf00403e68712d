/*
 * Makes Qt's own dialogs speak Swedish by installing up to two translators on the application. Qt
 * asks the latest installed translator first, so a translation file found on the system answers
 * before the built-in table. The table is installed whether or not a file is found. Both
 * translators are children of the application and live as long as it does.
 */
#include "platform/ui/swedishqt.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

namespace {

// One entry: the context and the source text together identify a text of Qt's, and both must match
// Qt's spelling exactly, ampersands and dots included. An entry that differs is never found, and
// the text stays untranslated by the table.
struct Text {
    const char *context;
    const char *source;
    const char *swedish;
};

// The texts of the toolkit's dialogs that the program shows.
constexpr Text kTexts[] = {
    {"QFileDialog", "Look in:", "Leta i:"},
    {"QFileDialog", "&Choose", "&Välj"},
    {"QFileDialog", "Directory:", "Mapp:"},
    {"QFileDialog", "File &name:", "Fil&namn:"},
    {"QFileDialog", "Files of type:", "Filtyp:"},
    {"QFileDialog", "Back", "Bakåt"},
    {"QFileDialog", "Forward", "Framåt"},
    {"QFileDialog", "Parent Directory", "Överordnad mapp"},
    {"QFileDialog", "Create New Folder", "Skapa ny mapp"},
    {"QFileDialog", "List View", "Listvy"},
    {"QFileDialog", "Detail View", "Detaljvy"},
    {"QFileDialog", "New Folder", "Ny mapp"},
    {"QFileDialog", "&New Folder", "&Ny mapp"},
    {"QFileDialog", "&Rename", "&Byt namn"},
    {"QFileDialog", "&Delete", "&Ta bort"},
    {"QFileDialog", "Show &hidden files", "Visa &dolda filer"},
    {"QFileDialog", "&Open", "&Öppna"},
    {"QFileDialog", "&Save", "&Spara"},
    {"QFileDialog", "Open", "Öppna"},
    {"QFileDialog", "Save As", "Spara som"},
    {"QFileDialog", "Find Directory", "Välj mapp"},
    {"QFileDialog", "Directories", "Mappar"},
    {"QFileDialog", "All Files (*)", "Alla filer (*)"},
    {"QFileDialog", "Recent Places", "Senaste platser"},
    {"QFileSystemModel", "Name", "Namn"},
    {"QFileSystemModel", "Size", "Storlek"},
    {"QFileSystemModel", "Type", "Typ"},
    {"QFileSystemModel", "Date Modified", "Ändrad"},
    {"QFileSystemModel", "My Computer", "Den här datorn"},
    {"QFileSystemModel", "Computer", "Dator"},
    {"QAbstractFileIconProvider", "Folder", "Mapp"},
    {"QAbstractFileIconProvider", "Drive", "Enhet"},
    {"QAbstractFileIconProvider", "File", "Fil"},
    {"QAbstractFileIconProvider", "%1 File", "%1-fil"},
    {"QPlatformTheme", "OK", "OK"},
    {"QPlatformTheme", "Save", "Spara"},
    {"QPlatformTheme", "Save All", "Spara alla"},
    {"QPlatformTheme", "Open", "Öppna"},
    {"QPlatformTheme", "&Yes", "&Ja"},
    {"QPlatformTheme", "Yes to &All", "Ja till &alla"},
    {"QPlatformTheme", "&No", "&Nej"},
    {"QPlatformTheme", "N&o to All", "N&ej till alla"},
    {"QPlatformTheme", "Abort", "Avbryt"},
    {"QPlatformTheme", "Retry", "Försök igen"},
    {"QPlatformTheme", "Ignore", "Ignorera"},
    {"QPlatformTheme", "Close", "Stäng"},
    {"QPlatformTheme", "Cancel", "Avbryt"},
    {"QPlatformTheme", "Discard", "Förkasta"},
    {"QPlatformTheme", "Help", "Hjälp"},
    {"QPlatformTheme", "Apply", "Verkställ"},
    {"QPlatformTheme", "Reset", "Återställ"},
    {"QPlatformTheme", "Restore Defaults", "Återställ standardvärden"},
    {"QMessageBox", "Show Details...", "Visa detaljer..."},
    {"QMessageBox", "Hide Details...", "Dölj detaljer..."},
    {"QLineEdit", "&Undo", "&Ångra"},
    {"QLineEdit", "&Redo", "&Gör om"},
    {"QLineEdit", "Cu&t", "Klipp &ut"},
    {"QLineEdit", "&Copy", "&Kopiera"},
    {"QLineEdit", "&Paste", "Klistra &in"},
    {"QLineEdit", "Delete", "Ta bort"},
    {"QLineEdit", "Select All", "Markera allt"},
    {"QWidgetTextControl", "&Undo", "&Ångra"},
    {"QWidgetTextControl", "&Redo", "&Gör om"},
    {"QWidgetTextControl", "Cu&t", "Klipp &ut"},
    {"QWidgetTextControl", "&Copy", "&Kopiera"},
    {"QWidgetTextControl", "&Paste", "Klistra &in"},
    {"QWidgetTextControl", "Delete", "Ta bort"},
    {"QWidgetTextControl", "Select All", "Markera allt"},
};

// Looks texts up in a hash filled once by the constructor and only read afterwards. Should a
// context and source occur twice in the table, the later entry wins.
class TableTranslator : public QTranslator {
public:
    explicit TableTranslator(QObject *parent) : QTranslator(parent)
    {
        // The Swedish texts are UTF-8 literals and are converted here once, not at each lookup.
        for (const Text &t : kTexts)
            m_texts.insert(key(t.context, t.source), QString::fromUtf8(t.swedish));
    }
    // The disambiguation and the plural number are ignored, so a text has one translation per
    // context. A miss gives a null string, which tells Qt to ask the next translator and at last
    // to use the source text. "Delete" in QLineEdit gives "Ta bort", but in QFileDialog only
    // "&Delete" is listed, so "Delete" there is a miss.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        if (!context || !sourceText)
            return QString();
        return m_texts.value(key(context, sourceText));
    }
    // The base class judges by loaded translation data, and this class loads none, so it would
    // report itself as empty.
    bool isEmpty() const override { return false; }

private:
    // The separator keeps the two parts apart: without it, context "AB" with source "C" and
    // context "A" with source "BC" would share a key.
    static QByteArray key(const char *context, const char *source) { return QByteArray(context) + '\x04' + source; }
    QHash<QByteArray, QString> m_texts;
};

} // namespace

void installSwedishToolkitTranslation(QCoreApplication &app)
{
    // Translators asked last are those installed first: the table fills in
    // what the system's translation lacks.
    app.installTranslator(new TableTranslator(&app));
    // Qt's own configured folder is tried first, then the fixed system paths, so a file that
    // belongs to the running Qt is preferred.
    const QStringList folders = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                 QStringLiteral("/usr/share/qt6/translations"),
                                 QStringLiteral("/usr/share/qt5/translations")};
    for (const QString &folder : folders) {
        // Both names are tried in one folder before the next folder, which makes at most six
        // attempts. qtbase_sv goes first, as it holds the texts of the base modules, widgets
        // included.
        for (const char *name : {"qtbase_sv", "qt_sv"}) {
            auto *file = new QTranslator(&app);
            if (file->load(QLatin1String(name), folder)) {
                app.installTranslator(file);
                // The first file that loads ends the search; if none does, the table remains
                // alone.
                return;
            }
            // A translator that loaded nothing is removed at once; otherwise it would stay with
            // the application until exit.
            delete file;
        }
    }
}

} // namespace ui
