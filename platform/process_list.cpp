/*
 * Lists running processes by reading the numbered directories of /proc, and finds processes by id
 * or by executable name. ReadEntry gathers, for one pid, the target of its exe link, the first
 * word of its command line, its comm, its parent pid from the stat text and its real uid. An entry
 * with none of exe target, argv0 and comm is taken as a process that ended during the look.
 * FindProcessesByName matches each entry of a fresh snapshot by name; once
 * LimitProcessLookupsToOwnTree has set the shared atomic flag, it keeps only this process and its
 * descendants, traced through the parent pids of that same snapshot.
 */
#include "platform/process_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <atomic>
#include <unistd.h>

namespace platform {

namespace {

QString FilePart(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

bool SameName(const QString& a, const QString& b) { return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0; }

QByteArray ReadSmallFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // Reads at most 64 KiB; a file that cannot be opened answers empty, which the parsers below
    // take as unreadable.
    return f.read(64 * 1024);
}

// The parent's pid from /proc/<pid>/stat: "pid (comm) state ppid ...", where
// the comm may hold blanks and parentheses of its own.
qint64 ParentPidFromStat(const QByteArray& stat) {
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    // Searching for the last ')' skips a comm such as "a) b": for "42 (a) b) S 7 ..." the fields
    // after it are "S" and "7", so the parent is 7.
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() : 0;
}

// The real user id from /proc/<pid>/status ("Uid:\treal\teffective..."), -1 when unreadable.
qint64 UidFromStatus(const QByteArray& status) {
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith("Uid:")) {
            bool ok = false;
            const qint64 uid = line.mid(4).simplified().split(' ').value(0).toLongLong(&ok);
            return ok ? uid : -1;
        }
    }
    return -1;
}

// The state letter from /proc/<pid>/stat ("pid (comm) S ..."); 0 when unreadable.
char StateFromStat(const QByteArray& stat) {
    const qsizetype close = stat.lastIndexOf(')');
    // The state letter stands two bytes after ')', past the blank.
    return close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : '\0';
}

ProcessEntry ReadEntry(qint64 pid, const QByteArray& stat) {
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    ProcessEntry e;
    e.Pid = pid;
    e.ExePath = QFileInfo(base + QStringLiteral("/exe")).symLinkTarget();
    const QByteArray cmdline = ReadSmallFile(base + QStringLiteral("/cmdline"));
    // The command line holds NUL-separated arguments; only the first one is kept.
    e.Argv0 = QString::fromLocal8Bit(cmdline.left(cmdline.indexOf('\0') < 0 ? cmdline.size() : cmdline.indexOf('\0')));
    e.Comm = QString::fromLocal8Bit(ReadSmallFile(base + QStringLiteral("/comm"))).trimmed();
    e.ParentPid = ParentPidFromStat(stat);
    e.Uid = UidFromStatus(ReadSmallFile(base + QStringLiteral("/status")));
    return e;
}

std::atomic<bool>& OwnTreeOnly() {
    static std::atomic<bool> limited{false};
    return limited;
}

// Whether the process descends from this one (or is it), by the parents in the snapshot.
bool InOwnTree(qint64 pid, const QHash<qint64, qint64>& parents) {
    const qint64 self = getpid();
    // A parent missing from the snapshot reads 0, and pid 1 ends the walk; the depth limit stops a
    // loop in the snapshot's parent links.
    for (int depth = 0; pid > 1 && depth < 4096; ++depth) {
        if (pid == self)
            return true;
        pid = parents.value(pid, 0);
    }
    return false;
}

} // namespace

QList<ProcessEntry> ProcessSnapshot() {
    QList<ProcessEntry> list;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : pids) {
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (!ok)
            continue;
        const ProcessEntry e = ReadEntry(pid, ReadSmallFile(QStringLiteral("/proc/%1/stat").arg(pid)));
        // Directories whose names are not numbers, such as "self", were skipped above.
        if (e.ExePath.isEmpty() && e.Argv0.isEmpty() && e.Comm.isEmpty())
            continue; // ended while we looked
        list.append(e);
    }
    return list;
}

std::optional<ProcessEntry> FindProcessById(qint64 pid) {
    if (pid <= 0)
        return std::nullopt;
    const QByteArray stat = ReadSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // Reading stat first lets a zombie be refused before its other files are read.
    const char state = StateFromStat(stat);
    // A zombie has ended; a process that ended while we looked has no stat.
    if (state == '\0' || state == 'Z' || state == 'X')
        return std::nullopt;
    ProcessEntry e = ReadEntry(pid, stat);
    if (e.ExePath.isEmpty() && e.Argv0.isEmpty() && e.Comm.isEmpty())
        return std::nullopt;
    return e;
}

bool ProcessMatchesName(const ProcessEntry& p, const QString& exeName) {
    if (exeName.isEmpty())
        return false;
    // Matches the file part or the whole of the exe target or argv0, then the comm, without regard
    // to case: "server" matches "/opt/app/Server". SameName refuses an empty path, so an
    // unreadable exe link never matches.
    for (const QString& path : {p.ExePath, p.Argv0}) {
        if (SameName(FilePart(path), exeName) || SameName(path, exeName))
            return true;
    }
    return SameName(p.Comm, exeName);
}

QList<qint64> FindProcessesByName(const QString& exeName) {
    const QList<ProcessEntry> processes = ProcessSnapshot();
    QHash<qint64, qint64> parents;
    // The parent map is built only when the lookup is limited, since only InOwnTree uses it.
    if (OwnTreeOnly()) {
        for (const ProcessEntry& p : processes)
            parents.insert(p.Pid, p.ParentPid);
    }
    QList<qint64> pids;
    for (const ProcessEntry& p : processes)
        if (ProcessMatchesName(p, exeName) && (!OwnTreeOnly() || InOwnTree(p.Pid, parents)))
            pids.append(p.Pid);
    return pids;
}

void LimitProcessLookupsToOwnTree() { OwnTreeOnly() = true; }

} // namespace platform
