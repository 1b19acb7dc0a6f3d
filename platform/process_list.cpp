#include "platform/process_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    return f.read(64 * 1024);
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
        const QString base = QStringLiteral("/proc/") + name;
        ProcessEntry e;
        e.Pid = pid;
        e.ExePath = QFileInfo(base + QStringLiteral("/exe")).symLinkTarget();
        const QByteArray cmdline = ReadSmallFile(base + QStringLiteral("/cmdline"));
        e.Argv0 =
            QString::fromLocal8Bit(cmdline.left(cmdline.indexOf('\0') < 0 ? cmdline.size() : cmdline.indexOf('\0')));
        e.Comm = QString::fromLocal8Bit(ReadSmallFile(base + QStringLiteral("/comm"))).trimmed();
        if (e.ExePath.isEmpty() && e.Argv0.isEmpty() && e.Comm.isEmpty())
            continue; // ended while we looked
        list.append(e);
    }
    return list;
}

bool ProcessMatchesName(const ProcessEntry& p, const QString& exeName) {
    if (exeName.isEmpty())
        return false;
    for (const QString& path : {p.ExePath, p.Argv0}) {
        if (SameName(FilePart(path), exeName) || SameName(path, exeName))
            return true;
    }
    return SameName(p.Comm, exeName);
}

QList<qint64> FindProcessesByName(const QString& exeName) {
    QList<qint64> pids;
    for (const ProcessEntry& p : ProcessSnapshot())
        if (ProcessMatchesName(p, exeName))
            pids.append(p.Pid);
    return pids;
}

} // namespace platform
