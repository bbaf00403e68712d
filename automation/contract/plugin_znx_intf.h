#pragma once
// The plug-in contract: the interfaces through which the plug-in host drives
// a plug-in module's visual plug-in object, in one header that the host and
// every module compile in the same form.
//
// Host and modules MUST be built by the same toolchain (the same compiler,
// C++ standard library and Qt build): the interfaces cross the module
// boundary as C++ abstract classes, with QString, bool and aStringArray
// values. The identifiers and the order of the operations are part of the
// contract; new operations go at the end of an interface.
//
// A plug-in object implements Ivdx_plugin and the one step interface of its
// kind (Ivdx_get, Ivdx_put, Ivdx_transformer or Ivdx_onEvent); none of the
// step interfaces derives from Ivdx_plugin. The host asks the object for
// each interface by its identifier (HYQueryInterface<I>).
//
// No exception crosses the boundary: every operation is noexcept, and a
// module turns its failures into results (an empty file list, false) and a
// text for getLastError. Strings a module returns own their characters
// (HYOwnedString), since the host may keep them after the module is closed.
#include "automation/contract/astringarray.h"
#include "platform/modules/hyinterfaces.h"

#include <QString>
#include <QUuid>
#include <memory>

// The step kinds getType answers.
inline const QString vdxTypeGet = QStringLiteral("get");
inline const QString vdxTypeXform = QStringLiteral("xform");
inline const QString vdxTypePut = QStringLiteral("put");
inline const QString vdxTypeOnEvent = QStringLiteral("onEvent");

// {4B64BE8F-C9E1-4B45-B5CC-D0C46D8FC6B7}
class Ivdx_plugin : public IHYUnknown {
public:
    static constexpr QUuid IID{0x4B64BE8F, 0xC9E1, 0x4B45, 0xB5, 0xCC, 0xD0, 0xC4, 0x6D, 0x8F, 0xC6, 0xB7};

    // 1. Self-test.
    virtual bool TestModule() noexcept = 0;
    // 2. Stores the settings panel's values in the step's settings file.
    virtual void SaveSettings() noexcept = 0;
    // 3. The folder holding this rule step's settings (plugins.ini).
    virtual void SetPrefsFolder(const QString &path) noexcept = 0;
    // 4. Discards the edits of the settings panel.
    virtual void CancelSettings() noexcept = 0;
    // 5. Text of the last failure.
    virtual QString getLastError() noexcept = 0;
    // 6. Module title = factory name = settings section.
    virtual QString getModuleTitle() noexcept = 0;
    // 7. Working folder for the coming step.
    virtual void setWorkFolder(const QString &path) noexcept = 0;
    // 8. Full name of the log file to write to.
    virtual void setLogFile(const QString &logfile) noexcept = 0;
    // 9. A key and value for the coming step.
    virtual void addParam(const QString &aKey, const QString &aValue) noexcept = 0;
    // 10. Forgets the parameters.
    virtual void clearParams() noexcept = 0;
    // 11. The step kind: "get", "xform", "put" or "onEvent".
    virtual QString getType() noexcept = 0;

protected:
    ~Ivdx_plugin() = default;
};

// {0FFC331A-2842-4643-A0AA-51D818046065}
class Ivdx_get : public IHYUnknown {
public:
    static constexpr QUuid IID{0x0FFC331A, 0x2842, 0x4643, 0xA0, 0xAA, 0x51, 0xD8, 0x18, 0x04, 0x60, 0x65};

    // 1. Fetches files; the full paths of the fetched local files, owned by
    //    the caller; null means nothing was fetched.
    virtual std::unique_ptr<aStringArray> getFiles() noexcept = 0;
    // 2. Self-test.
    virtual bool testInterface() noexcept = 0;

protected:
    ~Ivdx_get() = default;
};

// {C81FD973-BB1C-427A-8549-A9151E3CD7EF}
class Ivdx_put : public IHYUnknown {
public:
    static constexpr QUuid IID{0xC81FD973, 0xBB1C, 0x427A, 0x85, 0x49, 0xA9, 0x15, 0x1E, 0x3C, 0xD7, 0xEF};

    // 1. Sends one file (its full path); true means sent.
    virtual bool PutFile(const QString &Files) noexcept = 0;

protected:
    ~Ivdx_put() = default;
};

// {961336E3-6C19-4CD9-B472-8899342C9C3D}
class Ivdx_transformer : public IHYUnknown {
public:
    static constexpr QUuid IID{0x961336E3, 0x6C19, 0x4CD9, 0xB4, 0x72, 0x88, 0x99, 0x34, 0x2C, 0x9C, 0x3D};

    // 1. Transforms SourceFile into the new file DestFile; true means done.
    //    Options belongs to the caller and is read only during the call.
    virtual bool Transformfile(const QString &SourceFile, const QString &DestFile,
                               const aStringArray *Options) noexcept = 0;

protected:
    ~Ivdx_transformer() = default;
};

// {3F0DD4D8-B551-4F1C-B271-E2A0D5E0628E}
class Ivdx_onEvent : public IHYUnknown {
public:
    static constexpr QUuid IID{0x3F0DD4D8, 0xB551, 0x4F1C, 0xB2, 0x71, 0xE2, 0xA0, 0xD5, 0xE0, 0x62, 0x8E};

    // 1. Performs the event step; false means failed.
    virtual bool execute() noexcept = 0;

protected:
    ~Ivdx_onEvent() = default;
};

// {9E3A6C41-2F7B-4D0A-8C55-61B7E0D2A913}
// Optional: what the last step operation left undone that the host shows in
// the progress window and the log (a file left in its folder because it is
// no regular file, has a name that is no valid UTF-8 or is still being
// written). The host asks for it after getFiles; an object without it has
// nothing to report.
class Ivdx_notices : public IHYUnknown {
public:
    static constexpr QUuid IID{0x9E3A6C41, 0x2F7B, 0x4D0A, 0x8C, 0x55, 0x61, 0xB7, 0xE0, 0xD2, 0xA9, 0x13};

    // 1. Number of notices of the last step operation.
    virtual int NoticeCount() noexcept = 0;
    // 2. The level of a notice, as the progress window's codes: 2 error,
    //    3 warning.
    virtual int NoticeLevel(int index) noexcept = 0;
    // 3. The text of a notice, names in it escaped (one line).
    virtual QString NoticeText(int index) noexcept = 0;

protected:
    ~Ivdx_notices() = default;
};

// {5C2E8B17-94D3-4A61-B0F8-2D7E61A4C935}
// Optional: for a step whose plug-in makes acts that cannot be taken back (a
// removal on a server, a delivery to a receiver). The plug-in records each
// such act in the instance's intent ledger before it makes it, under the
// step's scope, and settles what a run that died left open.
//
// A fetch step removes a file at its source only once the host has it in
// its work area: the host moves the files getFiles returned, syncs the work
// area and then calls FilesDelivered with the files it took. A file left in
// the plug-in's download folder (the host died first) is returned again by
// the next getFiles and is not fetched a second time.
//
// Before it sends a file the host asks SentBefore: a send that was cut short
// after the file reached the receiver is recognised from what the plug-in
// recorded and what the receiver shows, and the file is not sent again.
// After the host has moved a sent file to its sent folder it calls FileSent.
class Ivdx_delivery : public IHYUnknown {
public:
    static constexpr QUuid IID{0x5C2E8B17, 0x94D3, 0x4A61, 0xB0, 0xF8, 0x2D, 0x7E, 0x61, 0xA4, 0xC9, 0x35};

    // 1. The ledger file and the step's scope in it; given before the
    //    step's operation.
    virtual void setIntentLedger(const QString &file, const QString &scope) noexcept = 0;
    // 2. These files returned by getFiles are safely in the work area.
    virtual void FilesDelivered(const aStringArray &files) noexcept = 0;
    // 3. 1: the file reached the receiver in a send cut short (it is not
    //    sent again); 0: it did not; -1: the plug-in cannot tell (its
    //    notices say why): the file is neither sent nor moved.
    virtual int SentBefore(const QString &file) noexcept = 0;
    // 4. The host has moved the sent file to its sent folder.
    virtual void FileSent(const QString &file) noexcept = 0;

protected:
    ~Ivdx_delivery() = default;
};
