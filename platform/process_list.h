#pragma once
// The running processes, read from /proc.
//
// A process is known by three names here: the target of /proc/<pid>/exe (the
// file that runs; unreadable for other users' processes), the first word of
// its command line (the name it was started under, e.g. a link named
// "KyroTrv.exe" to the real program) and its comm name (the kernel keeps only
// the first 15 characters). Name lookups try all of them.

#include <QList>
#include <QString>
#include <optional>

namespace platform {

struct ProcessEntry {
    qint64 Pid = 0;
    QString ExePath; // resolved executable, "" when unreadable
    QString Argv0;   // first word of the command line, "" when none (kernel threads, zombies)
    QString Comm;    // kernel name, at most 15 characters
    qint64 ParentPid = 0;
    qint64 Uid = -1; // the real user id, -1 when unreadable
};

QList<ProcessEntry> ProcessSnapshot();

// True when, ignoring case, the file-name part of the process's executable
// path or of its command name equals exeName, or its whole path does. The
// comm name counts only when it equals exeName whole (a name longer than the
// kernel keeps cannot be told apart from its neighbours by comm alone).
bool ProcessMatchesName(const ProcessEntry& process, const QString& exeName);

// The process of that id while it runs (not once it has ended, also while its
// parent has not reaped it yet); nothing when there is none.
std::optional<ProcessEntry> FindProcessById(qint64 pid);

// The pids of the running processes that match exeName.
QList<qint64> FindProcessesByName(const QString& exeName);

// From now on lookups by name see only this process and the processes it
// started, and theirs (the test executables: another test run on the same
// machine may run programs of the same names). For the life of the process.
void LimitProcessLookupsToOwnTree();

} // namespace platform
