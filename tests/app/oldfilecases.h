#pragma once
// The files an earlier version's journal may be found as that a take-over
// must refuse without hanging (a FIFO), without reading without end (a link
// to /dev/zero) and without taking a user's file (a link to it). For each,
// body runs in a child process that is stopped after a while (a take-over
// that blocks fails the case instead of the run) and answers whether it
// refused the file naming it; the file is then found as it was.
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvltest {

inline void forEachRefusedOldFile(const QString &name,
                                  const std::function<bool(const QString &area, const QString &old)> &body)
{
    enum Kind { Fifo, DevZero, UsersFile };
    for (const Kind kind : {Fifo, DevZero, UsersFile}) {
        SCOPED_TRACE(kind == Fifo ? "a FIFO" : kind == DevZero ? "a link to /dev/zero" : "a link to a user's file");
        const QString area = makeTempDir(QStringLiteral("area"));
        const QString old = area + QLatin1Char('/') + name;
        const QString users = makeTempDir(QStringLiteral("home")) + QStringLiteral("/notes.txt");
        writeFile(users, "mine\tMine\n");
        struct stat before {};
        ::stat(QFile::encodeName(users).constData(), &before);
        const QByteArray path = QFile::encodeName(old);
        if (kind == Fifo)
            ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
        else
            ASSERT_EQ(::symlink(kind == DevZero ? "/dev/zero" : QFile::encodeName(users).constData(), path.constData()),
                      0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(20);
#if !defined(__SANITIZE_ADDRESS__)
            const rlimit memory{rlim_t(2) << 30, rlim_t(2) << 30};
            ::setrlimit(RLIMIT_AS, &memory);
#endif
            ::_exit(body(area, old) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "stopped by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "not refused naming the file";
        struct stat st {};
        ASSERT_EQ(::lstat(path.constData(), &st), 0) << "the file was moved";
        EXPECT_TRUE(kind == Fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
        EXPECT_TRUE(QDir(area).entryList({name + QStringLiteral(".*")}, QDir::AllEntries | QDir::System).isEmpty());
        struct stat after {};
        ::stat(QFile::encodeName(users).constData(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(readFile(users), "mine\tMine\n");
    }
}

// The contents an earlier version's journal may be found with that are
// damaged (a line that is none, a last line cut short): a take-over must
// refuse each naming the file, take nothing and leave the file as it is.
// contents(area) gives the cases, the same number for every area; body
// answers whether it refused the file naming it.
inline void forEachDamagedOldFile(const QString &name,
                                  const std::function<QList<QByteArray>(const QString &area)> &contents,
                                  const std::function<bool(const QString &area, const QString &old)> &body)
{
    const qsizetype count = contents(makeTempDir(QStringLiteral("area"))).size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString area = makeTempDir(QStringLiteral("area"));
        const QByteArray content = contents(area).at(i);
        SCOPED_TRACE(content.toStdString());
        const QString old = area + QLatin1Char('/') + name;
        writeFile(old, content);
        EXPECT_TRUE(body(area, old)) << "not refused naming the file";
        EXPECT_EQ(readFile(old), content) << "the file was changed";
        EXPECT_TRUE(QDir(area).entryList({name + QStringLiteral(".*")}, QDir::AllEntries | QDir::System).isEmpty())
            << "the file was put aside";
    }
}

} // namespace kvltest
