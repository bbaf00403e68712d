#pragma once
// The choice of the command-line script: "/export" runs the default export
// script, "/import" the default import script, "/runscript" the named file
// when it exists; the last of them that matches wins. Every one of them
// ends the program afterwards unless "/nevershutdown" is given.
#include <QString>

class TXmlCommandHelper;

struct CommandDispatch {
    QString script;         // empty: nothing to run
    bool terminate = false; // close the program after the script
    QString missingScript;  // a "/runscript" file that does not exist
};

// scriptFolder without trailing delimiter. Script paths written with '\'
// are normalised to '/'.
CommandDispatch ChooseCommandScript(const TXmlCommandHelper &command, const QString &scriptFolder);
