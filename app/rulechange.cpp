/*
 * Carries a change of rule files, ini sections and rule folders through so that one broken off
 * midway can be completed or taken back later. addFile and addSection gather old and new content,
 * Record takes the lock and enters the plan in the ledger, and Finish does the folder acts once
 * the files are written, while Undo restores files and sections. SettleOpen rebuilds open plans
 * from the ledger and goes forward when all files and sections hold their new content, otherwise
 * back. Acts are judged by what is found on disk, so a plan can be run again.
 */
#include "app/rulechange.h"

#include "foundation/exceptiontext.h"
#include "foundation/log4u.h"
#include "foundation/privatefiles.h"
#include "platform/ledger/intentledger.h"
#include "platform/win/exception.h"
#include "platform/win/inifile.h"
#include "platform/win/ownfile.h"
#include "platform/win/safefile.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace {

// Record enters plans under this kind and SettleOpen asks for the same one; with another value,
// plans already in a ledger would no longer be found.
const QString kKind = QStringLiteral("ok");
const QString kKey = QStringLiteral("dialog");
const QString kSettingsFile = QStringLiteral("plugins.ini");

// exists() follows a symbolic link, so the second test is what makes a link whose target is gone
// count as present.
bool present(const QString &path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

// The content's hash, empty for a file that is not there.
QString hashOf(const QString &path)
{
    QFile f(path);
    // A file that is there but cannot be opened gives the empty string too. An empty file gives a
    // real hash of 64 hex digits, so it stays distinct from a missing one.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return QString::fromLatin1(h.result().toHex());
}

QString hashOfBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A section's lines in the ledger: one line each (a line never holds a
// line break); no lines for a section that is not there.
QByteArray linesToBytes(const QStringList &lines)
{
    // The lines "a" and "b" become the bytes a, line break, b, and linesFromBytes splits them at
    // the break again. No bytes at all stand for an absent section.
    return lines.isEmpty() ? QByteArray() : lines.join(QLatin1Char('\n')).toUtf8();
}

QStringList linesFromBytes(const QByteArray &bytes)
{
    return bytes.isEmpty() ? QStringList() : QString::fromUtf8(bytes).split(QLatin1Char('\n'));
}

// A folder that is there and holds something (an empty one is no one's).
bool holdsSomething(const QString &folder)
{
    const QFileInfo info(folder);
    // A link or a plain file under the name counts as content, so a rename onto it is refused
    // instead of treating the name as free.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return true;
    // Hidden entries count, so a folder with nothing but a hidden file is not taken for empty.
    return info.isDir() && !QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

bool liesInside(const QString &path, const QString &folder)
{
    // Canonical paths have links and ".." resolved and are empty for a path that does not exist,
    // which gives false. The added slash ends the match at a folder name: /r/ab does not lie
    // inside /r/a.
    const QString p = QFileInfo(path).canonicalFilePath();
    const QString f = QFileInfo(folder).canonicalFilePath();
    return !p.isEmpty() && !f.isEmpty() && p.startsWith(f + QLatin1Char('/'));
}

// These words are stored in the ledger and turned back into kinds by SettleOpen, where any word
// but "rename" and "panel" becomes Remove. A new kind therefore has to be added in both places.
const char *kindName(TRuleChange::Act::Kind k)
{
    switch (k) {
    case TRuleChange::Act::Rename: return "rename";
    case TRuleChange::Act::Panel: return "panel";
    case TRuleChange::Act::Remove: break;
    }
    return "remove";
}

// Done includes an act found already done. Failed means an attempt did not succeed; CannotTell
// means that what is found gives no ground for acting. Finish treats the last two alike, but
// SettleOpen logs a failure and goes on, while CannotTell stops the plan and leaves it open.
enum class Outcome { Done, Failed, CannotTell };

// One folder act, judged by what is found: done already, done now, or
// failed / undecided (why says what).
Outcome perform(const QString &root, const TRuleChange::Act &act, QString &why)
{
    switch (act.kind) {
    case TRuleChange::Act::Rename: {
        // The names are appended to root without a separator, so root has to end in one. Otherwise
        // the checks would look at other paths than the ones QDir(root) renames below.
        const QString source = root + act.from;
        const QString target = root + act.to;
        const bool sourceThere = present(source);
        const bool targetHolds = holdsSomething(target);
        // A missing source with a filled target is what a finished rename leaves, so a repeated
        // plan passes here. A source with a missing or empty target goes on to the rename; a
        // source beside a filled target, or neither of them, cannot be decided.
        if (!sourceThere && targetHolds)
            return Outcome::Done;
        if (!sourceThere || targetHolds || QFileInfo(source).isSymLink()) {
            why = sourceThere ? QStringLiteral("både %1 och %2 finns").arg(source, target)
                              : QStringLiteral("varken %1 eller %2 finns").arg(source, target);
            return Outcome::CannotTell;
        }
        // rmdir removes nothing but an empty folder, so content that arrived since the check is
        // kept. Its result is not looked at because the rename that follows shows whether the name
        // was free.
        QDir(root).rmdir(act.to); // the empty folder a post made
        if (QDir(root).rename(act.from, act.to))
            return Outcome::Done;
        why = QStringLiteral("Mappen %1 kunde inte byta namn till %2.").arg(source, target);
        return Outcome::Failed;
    }
    case TRuleChange::Act::Panel: {
        const QString folder = root + act.to;
        const QString target = QDir(folder).filePath(kSettingsFile);
        // The target is checked before the staged copy is read, so a panel already in place counts
        // as done even when its copy has been removed.
        if (hashOf(target) == act.hash)
            return Outcome::Done;
        QFile in(act.from);
        QByteArray bytes;
        if (in.open(QIODevice::ReadOnly))
            bytes = in.readAll();
        // A copy that cannot be opened leaves bytes empty, and the hash of no bytes is also the
        // right hash for empty settings. isOpen() tells the two apart.
        if (hashOfBytes(bytes) != act.hash || !in.isOpen()) {
            why = QStringLiteral("Stegets inställningar kunde inte sparas i %1: kopian %2 finns inte längre")
                      .arg(target, act.from);
            return Outcome::CannotTell;
        }
        if (!ForcePrivateDirectories(folder)) {
            why = QStringLiteral("Stegets inställningar kunde inte sparas i %1: mappen kunde inte skapas").arg(target);
            return Outcome::Failed;
        }
        if (!QFileInfo::exists(target)) {
            // Made private before anything is written into it.
            QFile made(target);
            // NewOnly fails if the file has appeared in the meantime, so existing content is not
            // truncated here.
            if (made.open(QIODevice::NewOnly))
                made.close();
            MakeFilePrivate(target);
        }
        QString error;
        if (win::saveFileSafely(target, bytes, &error)) {
            // Repeated after the save because the step above covers new files only; a settings
            // file that was there before is made private here.
            MakeFilePrivate(target);
            return Outcome::Done;
        }
        why = QStringLiteral("Stegets inställningar kunde inte sparas i %1: %2").arg(target, error);
        return Outcome::Failed;
    }
    case TRuleChange::Act::Remove: break;
    }
    const QString folder = root + act.from;
    if (!present(folder))
        return Outcome::Done;
    // Only a folder of the rule folder itself is ever removed.
    if (act.from.isEmpty() || act.from.contains(QLatin1Char('/')) || act.from == QLatin1String(".")
        || act.from == QLatin1String("..") || QFileInfo(folder).isSymLink() || !liesInside(folder, root)) {
        AppLogger()->LogWarn(QStringLiteral("Mappen för regeln %1 ligger utanför regelmappen och behålls: %2")
                                 .arg(QLatin1Char('\'') + act.from + QLatin1Char('\''), folder));
        // Keeping the folder is the final answer, so the act counts as done: Finish passes no
        // message on and the plan can close. A name such as "a/b", ".." or an empty one ends here.
        return Outcome::Done;
    }
    if (QDir(folder).removeRecursively())
        return Outcome::Done;
    why = QStringLiteral("Kunde inte ta bort mappen %1").arg(folder);
    return Outcome::Failed;
}

} // namespace

TRuleChange::TRuleChange(QString ledgerFile, QString ruleFolder)
    : m_ledgerFile(std::move(ledgerFile)),
      m_ruleFolder(std::move(ruleFolder))
{}

// Nothing is settled here. A recorded plan that was neither finished nor undone stays open in the
// ledger for SettleOpen, and the lock is given up with the object.
TRuleChange::~TRuleChange() = default;

// The lock file lies beside the ledger, so everyone who names the same ledger meets at the same
// lock. An object comes back even when the lock was not obtained; the caller has to ask busy() and
// locked().
std::unique_ptr<win::OwnFileLock> TRuleChange::lock(const QString &ledgerFile, int waitMs)
{
    const QString base = QFileInfo(ledgerFile).absolutePath();
    return std::make_unique<win::OwnFileLock>(base + QStringLiteral("/installningar.lock"), base, waitMs);
}

TRuleChange::Settle::Settle(const QString &ledgerFile, int waitMs)
{
    // The lock comes before the settling and is kept as long as this object lives. Record needs
    // the same lock, so no new plan can be recorded while the owner reads the settings.
    m_lock = lock(ledgerFile, waitMs);
    if (m_lock->busy())
        throw Exception(QStringLiteral("Inställningarna ändras i inställningsdialogen i en annan körning och kan "
                                       "inte läsas nu; reglerna läses inte"));
    // A base folder this user cannot write holds no change of this user's
    // either: a dialog that wrote there holds the lock while it writes.
    if (!m_lock->locked())
        AppLogger()->LogWarn(m_lock->error());
    m_undecided = SettleOpen(ledgerFile);
}

TRuleChange::Settle::~Settle() = default;

QString TRuleChange::scopeOf(const QString &ruleFolder)
{
    // cleanPath makes "/r/" and "/r" one scope. An empty folder gives the bare prefix, which
    // SettleOpen uses to pick out the scopes of all rule folders.
    return QStringLiteral("regler:") + QDir::cleanPath(ruleFolder);
}

// Has to be called before the file is written, since the content found now is what Undo puts back.
// Of the new bytes only the hash is kept; writing them is left to the caller. When had is false,
// Undo deletes the file instead of restoring it.
void TRuleChange::addFile(const QString &path, const QByteArray &bytes)
{
    File f;
    f.path = path;
    QFile current(path);
    f.had = current.open(QIODevice::ReadOnly);
    if (f.had)
        f.old = current.readAll();
    f.hash = hashOfBytes(bytes);
    m_files.append(f);
}

void TRuleChange::addSection(const QString &iniFile, const Section &section)
{
    // Each call replaces the path, so all sections of one plan must belong to the same ini file.
    m_iniFile = iniFile;
    m_sections.append(section);
}

QList<QStringList> TRuleChange::sectionsNow() const
{
    QList<QStringList> now;
    if (m_sections.isEmpty())
        return now;
    try {
        const TIniFile ini(m_iniFile);
        for (const Section &s : m_sections)
            now.append(ini.SectionText(s.name));
    } catch (const std::exception &e) {
        // Unreadable: no section holds what the plan wrote or found.
        AppLogger()->LogWarn(messageOf(e));
        // Callers index this list alongside m_sections, so it needs its full length even after a
        // failure. Each entry is one empty string and not an empty list, because an empty list
        // means an absent section and would match a plan that found none.
        now = QList<QStringList>(m_sections.size(), QStringList{QString()});
    }
    return now;
}

// Comes after the plan is complete and before any of its files is written. The field names are
// read back by SettleOpen and must agree with it: two files give files = 2 and the groups file.0.
// and file.1., and sections and acts follow the same pattern.
void TRuleChange::Record()
{
    IntentLedger::Fields fields;
    fields.set(QStringLiteral("ruleFolder"), m_ruleFolder);
    fields.set(QStringLiteral("staging"), m_staging);
    fields.set(QStringLiteral("files"), int(m_files.size()));
    for (int i = 0; i < m_files.size(); ++i) {
        const QString p = QStringLiteral("file.%1.").arg(i);
        fields.set(p + QStringLiteral("path"), m_files[i].path);
        fields.set(p + QStringLiteral("had"), m_files[i].had);
        fields.setBytes(p + QStringLiteral("old"), m_files[i].old);
        fields.set(p + QStringLiteral("hash"), m_files[i].hash);
    }
    fields.set(QStringLiteral("ini"), m_iniFile);
    fields.set(QStringLiteral("sections"), int(m_sections.size()));
    for (int i = 0; i < m_sections.size(); ++i) {
        const QString p = QStringLiteral("section.%1.").arg(i);
        fields.set(p + QStringLiteral("name"), m_sections[i].name);
        fields.setBytes(p + QStringLiteral("old"), linesToBytes(m_sections[i].old));
        fields.setBytes(p + QStringLiteral("new"), linesToBytes(m_sections[i].now));
    }
    fields.set(QStringLiteral("acts"), int(m_acts.size()));
    for (int i = 0; i < m_acts.size(); ++i) {
        const QString p = QStringLiteral("act.%1.").arg(i);
        fields.set(p + QStringLiteral("kind"), kindName(m_acts[i].kind));
        fields.set(p + QStringLiteral("from"), m_acts[i].from);
        fields.set(p + QStringLiteral("to"), m_acts[i].to);
        fields.set(p + QStringLiteral("hash"), m_acts[i].hash);
    }
    // A start of another process that reads the settings now is waited
    // for; nothing is touched before the lock is held.
    std::unique_ptr<win::OwnFileLock> held = lock(m_ledgerFile, 30000);
    if (!held->locked())
        throw Exception(held->busy() ? QStringLiteral("Inställningarna läses just nu av en annan körning; "
                                                      "försök igen om en stund")
                                     : held->error());
    IntentLedger ledger(m_ledgerFile);
    m_id = ledger.record(scopeOf(m_ruleFolder), kKind, kKey, fields);
    // The lock passes to the member only once the plan is in the ledger. If record() throws, held
    // releases it on the way out.
    m_lock = std::move(held);
    // Kept because noteDone hands over the whole set of fields again with a new count.
    m_fields = fields;
    m_recorded = true;
}

// The count runs from the front and includes removals that failed: 2 means that acts 0 and 1 need
// no further look and SettleOpen resumes with act 2.
void TRuleChange::noteDone(int acts)
{
    // Not synced on its own: an act whose note is lost is judged again by
    // what is found.
    try {
        m_fields.set(QStringLiteral("done"), acts);
        IntentLedger(m_ledgerFile).note(m_id, m_fields);
    } catch (const std::exception &e) {
        AppLogger()->LogWarn(messageOf(e));
    }
}

// Decides in SettleOpen whether a plan goes forward or back. A file whose new content equals its
// old one counts as written even before it is saved, and a plan without files and sections is true
// at once.
bool TRuleChange::FilesWritten() const
{
    for (const File &f : m_files)
        if (hashOf(f.path) != f.hash)
            return false;
    const QList<QStringList> now = sectionsNow();
    for (int i = 0; i < m_sections.size(); ++i)
        if (now[i] != m_sections[i].now)
            return false;
    return true;
}

// Expects the files and sections to be written already. A removal that fails becomes a message and
// the work goes on; a rename or panel that does not succeed has the earlier ones put back and ends
// in an exception. Removals are not put back, so their place in m_acts matters. On a normal return
// the plan is closed and the lock released.
QStringList TRuleChange::Finish()
{
    QStringList messages;
    // The renames and panels done, latest first, each with what a panel's
    // settings file held before (had: it was there).
    struct Done {
        const Act *act;
        bool had = false;
        QByteArray old;
    };
    QList<Done> done;
    for (int n = 0; n < m_acts.size(); ++n) {
        const Act &act = m_acts[n];
        Done d{&act, false, {}};
        if (act.kind == Act::Panel) {
            // perform() overwrites this file, so its content has to be read beforehand for the way
            // back.
            QFile before(QDir(m_ruleFolder + act.to).filePath(kSettingsFile));
            d.had = before.open(QIODevice::ReadOnly);
            if (d.had)
                d.old = before.readAll();
        }
        QString why;
        const Outcome o = perform(m_ruleFolder, act, why);
        if (o == Outcome::Done) {
            // Going back must reverse the order. After a to b and then c to a, the second is taken
            // back first, which frees the name a for b.
            if (act.kind != Act::Remove)
                done.prepend(d);
            noteDone(n + 1);
            continue;
        }
        if (act.kind == Act::Remove) {
            messages << why;
            // Counted as done although the folder is still there, so a later start does not try
            // the removal again.
            noteDone(n + 1);
            continue;
        }
        // The panels and renames done go back, so the old files fit the
        // folders and every step keeps the settings it had.
        for (const Done &back : std::as_const(done)) {
            bool put = false;
            if (back.act->kind == Act::Rename) {
                put = QDir(m_ruleFolder).rename(back.act->to, back.act->from);
            } else {
                const QString target = QDir(m_ruleFolder + back.act->to).filePath(kSettingsFile);
                put = back.had ? win::saveFileSafely(target, back.old) : QFile::remove(target);
            }
            // The plan stays open: the next start finishes it.
            if (!put)
                throw Exception(why + QStringLiteral(" Ändringen av reglerna slutförs vid nästa start."));
        }
        // Should the files not go back now, the next start judges every act
        // again from what it finds.
        try {
            m_fields.set(QStringLiteral("done"), 0);
            IntentLedger(m_ledgerFile).update(m_id, m_fields);
        } catch (const std::exception &e) {
            AppLogger()->LogWarn(messageOf(e));
        }
        // Reached only when each rename and panel was put back. The folders then fit the old
        // files, so the files can be put back too.
        m_foldersAsBefore = true;
        throw Exception(why);
    }
    close();
    return messages;
}

// Restores sections and files but touches no rule folder. An exception leaves before close(), so
// the plan stays open in the ledger. Calling it again is possible, because what has been put back
// no longer holds the plan's content and is passed over.
void TRuleChange::Undo()
{
    if (!m_sections.isEmpty()) {
        // Section by section under the writers' lock: a section another run
        // wrote since (or one this save left as it was) is kept.
        try {
            TIniFile ini(m_iniFile);
            TIniFile::Update update(ini);
            for (const Section &s : std::as_const(m_sections))
                if (ini.SectionText(s.name) == s.now)
                    ini.SetSectionText(s.name, s.old);
            update.Commit();
        } catch (const std::exception &e) {
            throw Exception(QStringLiteral("Inställningsfilen %1 kunde inte återställas: %2. Ändringen av "
                                           "inställningarna slutförs vid nästa start.")
                                .arg(m_iniFile, messageOf(e)));
        }
    }
    // A file whose old and new bytes are the same is skipped as well, since there is nothing to
    // restore.
    for (const File &f : std::as_const(m_files)) {
        // Only a file that holds what the plan wrote is put back.
        if (hashOf(f.path) != f.hash || (f.had && hashOfBytes(f.old) == f.hash))
            continue;
        QString error;
        if (f.had ? !win::saveFileSafely(f.path, f.old, &error) : !QFile::remove(f.path))
            throw Exception(QStringLiteral("Filen %1 kunde inte återställas: %2. Ändringen av inställningarna "
                                           "slutförs vid nästa start.")
                                .arg(f.path, error));
    }
    close();
}

// The staged copies go before the ledger entry. After a stop in between, the entry is still open
// and the next start recognises panels in place by their hash, without the copies. The lock is
// released last, when the plan is no longer in use.
void TRuleChange::close()
{
    if (!m_staging.isEmpty())
        QDir(m_staging).removeRecursively();
    if (m_id != 0) {
        try {
            // The id is cleared before the call, so a second close() does not address the entry
            // again, even if this one throws.
            IntentLedger(m_ledgerFile).close(std::exchange(m_id, 0));
        } catch (const std::exception &e) {
            // Settled by the next start from what it finds.
            AppLogger()->LogWarn(messageOf(e));
        }
    }
    m_lock.reset();
}

// Takes no lock itself; Settle holds it around the call. The folder is what remains of a scope
// after the prefix: "regler:/r" gives "/r".
QStringList TRuleChange::SettleOpen(const QString &ledgerFile)
{
    IntentLedger ledger(ledgerFile);
    if (!ledger.exists())
        return {};
    const QString prefix = scopeOf(QString());
    QStringList undecided;
    for (const QString &scope : ledger.scopes())
        if (scope.startsWith(prefix))
            undecided += SettleOpen(ledgerFile, scope.mid(prefix.size()));
    return undecided;
}

// The returned texts describe plans that could not be judged and stay open. An exception from Undo
// passes through and ends the round, leaving the plans after it for another start.
QStringList TRuleChange::SettleOpen(const QString &ledgerFile, const QString &ruleFolder)
{
    IntentLedger ledger(ledgerFile);
    if (!ledger.exists())
        return {};
    QStringList undecided;
    for (const IntentLedger::Intent &i : ledger.open(scopeOf(ruleFolder), kKind)) {
        const IntentLedger::Fields &fields = i.fields;
        // This object has no lock of its own, so its close() leaves the caller's lock held.
        TRuleChange change(ledgerFile, fields.text(QStringLiteral("ruleFolder")));
        change.m_staging = fields.text(QStringLiteral("staging"));
        for (int n = 0; n < fields.integer(QStringLiteral("files"), 0); ++n) {
            const QString p = QStringLiteral("file.%1.").arg(n);
            File f;
            f.path = fields.text(p + QStringLiteral("path"));
            f.had = fields.flag(p + QStringLiteral("had"));
            f.old = fields.bytes(p + QStringLiteral("old"));
            f.hash = fields.text(p + QStringLiteral("hash"));
            change.m_files.append(f);
        }
        change.m_iniFile = fields.text(QStringLiteral("ini"));
        for (int n = 0; n < fields.integer(QStringLiteral("sections"), 0); ++n) {
            const QString p = QStringLiteral("section.%1.").arg(n);
            change.m_sections.append({fields.text(p + QStringLiteral("name")),
                                      linesFromBytes(fields.bytes(p + QStringLiteral("old"))),
                                      linesFromBytes(fields.bytes(p + QStringLiteral("new")))});
        }
        for (int n = 0; n < fields.integer(QStringLiteral("acts"), 0); ++n) {
            const QString p = QStringLiteral("act.%1.").arg(n);
            Act a;
            const QString kind = fields.text(p + QStringLiteral("kind"));
            a.kind = kind == QLatin1String("rename") ? Act::Rename
                : kind == QLatin1String("panel")     ? Act::Panel
                                                     : Act::Remove;
            a.from = fields.text(p + QStringLiteral("from"));
            a.to = fields.text(p + QStringLiteral("to"));
            a.hash = fields.text(p + QStringLiteral("hash"));
            change.m_acts.append(a);
        }
        const QString head = QStringLiteral("Ändringen av inställningarna från inställningsdialogen (%1) ")
                                 .arg(QDateTime::fromMSecsSinceEpoch(i.createdMs).toString(Qt::ISODate));
        if (change.FilesWritten()) {
            // The rule files were written: the folders follow.
            change.m_id = i.id;
            // noteDone adds its count to these fields and passes them all on, so they must start
            // out as the ledger has them.
            change.m_fields = fields;
            QStringList open;
            // Record stores no done count, so a plan stopped before its first note begins at act
            // 0. With done = 2 the loop begins at the third act.
            for (int n = int(fields.integer(QStringLiteral("done"), 0)); n < change.m_acts.size(); ++n) {
                QString why;
                const Outcome o = perform(change.m_ruleFolder, change.m_acts[n], why);
                if (o == Outcome::CannotTell) {
                    // Later acts may depend on this one, so the loop ends here. No note is made,
                    // and the next start takes up the same act again.
                    open << why;
                    break;
                }
                // Nothing is rolled back as in Finish, because the files already hold the new
                // content. The failed act is logged and then counted as done.
                if (o == Outcome::Failed)
                    AppLogger()->LogError(why);
                change.noteDone(n + 1);
            }
            if (!open.isEmpty()) {
                undecided << head + QStringLiteral("kunde inte slutföras: ") + open.join(QStringLiteral("; "));
                continue;
            }
            change.close();
            AppLogger()->LogInfo(head + QStringLiteral("slutfördes."));
            continue;
        }
        // No folder was touched before every file was written: the files
        // go back to what they held.
        QStringList odd;
        for (const File &f : std::as_const(change.m_files)) {
            // Everything is looked at before anything is put back, and one foreign content stops
            // the whole undo. With two files and a stop after the first, file 0 has the new hash
            // and file 1 the old one: neither is odd, and Undo restores just file 0. A file that
            // was missing must be missing still, which hashOf shows as an empty string.
            const QString now = hashOf(f.path);
            if (now != f.hash && now != (f.had ? hashOfBytes(f.old) : QString()))
                odd << QStringLiteral("%1 har ett innehåll som ändringen varken skrev eller fann").arg(f.path);
        }
        const QList<QStringList> sections = change.sectionsNow();
        for (int n = 0; n < change.m_sections.size(); ++n) {
            const Section &s = change.m_sections[n];
            if (sections[n] != s.now && sections[n] != s.old)
                odd << QStringLiteral("[%1] i %2 har ett innehåll som ändringen varken skrev eller fann")
                           .arg(s.name, change.m_iniFile);
        }
        if (!odd.isEmpty()) {
            undecided << head + QStringLiteral("kunde inte ångras: ") + odd.join(QStringLiteral("; "));
            continue;
        }
        // Undo ends in close(), which needs the id to close the entry; without it the same plan
        // would come up again at the next start.
        change.m_id = i.id;
        change.Undo();
        AppLogger()->LogInfo(head + QStringLiteral("ångrades; inställningarna är som före ändringen."));
    }
    return undecided;
}
