#pragma once
// The command line as named values: the ERP's integration-menu switches
// ("/ftg" company folder, "/register", "/id", "/gemfiler", "/prg") into typed
// properties, every other switch into an entry "name=value" of Params.
//
// The input is the program's parameters joined into one text, each followed
// by CR LF, so a switch and its value arrive on consecutive lines. A switch
// is a line that begins with "/" and holds no second "/"; every other line (a
// path such as /home/erp/ftg1 included) is a value line of the switch before
// it, and a switch's value is all its value lines, line breaks between them
// kept, with blanks and control characters trimmed at both ends. Lines
// before the first switch are ignored.
//
// Typed switches are recognised by prefix, case-sensitively, in the order
// "/register", "/prg", "/gemfiler", "/ftg", "/id" ("/identity" counts as
// "/id", "/ID" goes to Params). A later switch overwrites a typed property or
// adds a second Params entry.
#include <QString>
#include <QStringList>

class TAdkCommandLine {
public:
    TAdkCommandLine() = default;
    virtual ~TAdkCommandLine() = default;

    // Parses into the object, adding to what is there.
    virtual void ParseCmdLine(const QString &aCmdLine);

    // The text ParseCmdLine takes: each parameter followed by CR LF.
    static QString ParamsText(const QStringList &params);

    const QStringList &Params() const { return FParams; }
    // Register number; -2 when no "/register" was given, -1 when its value
    // is not an integer.
    int Register() const { return FRegister; }
    const QString &CompanyFolder() const { return FCompanyFolder; }
    const QString &CommonFiles() const { return FCommonFiles; }
    const QString &UniqueID() const { return FUniqueID; }
    const QString &Prg() const { return FPrg; }

    // Name lookup in Params: the text before the first "=", ignoring letter
    // case; -1 / empty when absent.
    int ParamIndexOfName(const QString &name) const;
    QString ParamValue(const QString &name) const;

protected:
    QStringList FParams;
    int FRegister = -2;
    QString FCompanyFolder;
    QString FCommonFiles;
    QString FUniqueID;
    QString FPrg;

private:
    void applySwitch(const QString &aSwitch, const QString &value);
};
