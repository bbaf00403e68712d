#pragma once
// Starting an outside program and waiting for it, and showing a file in the
// file manager. TShellHelper keeps no state: its operations may run on any
// thread, several at once.
#include "platform/win/shellexecute.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class TShellHelper {
public:
    TShellHelper() = delete;

    // Starts `filename` with the arguments `params` (never through a shell;
    // no open file of this program is inherited) in `dir` (the current
    // folder when empty) and waits at most `waitmax` milliseconds for it
    // (negative: no limit). Pending events of the calling thread are
    // processed once before and once after the wait. `exitcode` is the
    // program's exit code, or 259 (still active) when it is still running
    // after `waitmax`; it is then left running. `stop`, when given, ends the
    // wait the same way as soon as it says so (asked every tenth of a
    // second). Raises Exception "Failed to launch event" when the
    // program cannot be started.
    static void CreateAndWaitForProcess(const QString &filename, int waitmax, const QStringList &params,
                                        const QString &dir, std::uint32_t &exitcode, int show = win::SW_SHOWNORMAL,
                                        const std::function<bool()> &stop = {});
    // The same with the parameters as one command-line text, split into
    // arguments by blanks and double quotes.
    static void CreateAndWaitForProcess(const QString &filename, int waitmax, const QString &params, const QString &dir,
                                        std::uint32_t &exitcode, int show = win::SW_SHOWNORMAL,
                                        const std::function<bool()> &stop = {});

    // Opens the folder that holds the file in the file manager.
    static void OpenExplorer(const QString &filename);
};
