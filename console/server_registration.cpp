/*
 * Registers the console as its automation server. It writes a session-bus service file whose Exec
 * line starts this program with --automation, then records the class id, ProgID, name and program
 * path in the LocalMachine registry. UnregisterOptionServer removes the file and both keys.
 * ServiceFileProgram reads back the program named in an existing service file, so registration can
 * report which program it replaced.
 */
#include "console/server_registration.h"

#include "platform/atomic_file.h"
#include "platform/automation_server.h"
#include "platform/errors.h"
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString kProgIdKey = QStringLiteral("SOFTWARE\\Classes\\Cryostan.Option");
const QString kClassKey = QStringLiteral("SOFTWARE\\Classes\\CLSID\\") + QLatin1String(kOptionClassId);

// The bus splits Exec= at blanks; a path with blanks or quotes is quoted.
QString ExecLine(const QString& programPath) {
    QString path = programPath;
    // Quoting is added only when needed; inside the quotes, backslashes and double quotes are
    // escaped, so /opt/my app/x becomes "/opt/my app/x" --automation.
    if (path.contains(QLatin1Char(' ')) || path.contains(QLatin1Char('"')) || path.contains(QLatin1Char('\''))) {
        path.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        path = QLatin1Char('"') + path + QLatin1Char('"');
    }
    return path + QStringLiteral(" --automation");
}

} // namespace

QString ServiceFileProgram(const QString& serviceFileText) {
    for (const QString& line : serviceFileText.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("Exec=")))
            continue;
        // An unquoted program ends at the first blank. In a quoted one, a backslash makes the next
        // character literal and the closing quote ends it, which undoes ExecLine.
        const QString exec = line.mid(5).trimmed();
        if (!exec.startsWith(QLatin1Char('"')))
            return exec.section(QLatin1Char(' '), 0, 0);
        QString path;
        for (qsizetype i = 1; i < exec.size(); ++i) {
            if (exec[i] == QLatin1Char('"'))
                return path;
            if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size())
                ++i;
            path += exec[i];
        }
        // An unclosed quote yields everything after it.
        return path;
    }
    // A text with no Exec= line gives an empty string.
    return {};
}

TOptionServerRegistration RegisterOptionServer(const QString& programPath) {
    TOptionServerRegistration done;
    done.Program = QFileInfo(programPath).absoluteFilePath();
    const QString folder = platform::UserServiceFolder();
    if (!QDir().mkpath(folder))
        throw EInOutError(QStringLiteral("Cannot create the folder %1").arg(folder));
    done.ServiceFile = platform::ServiceFilePath(QLatin1String(kOptionProgId));
    // A missing or unreadable earlier file leaves Replaced empty, as does one that names the same
    // program.
    if (QFile before(done.ServiceFile); before.open(QIODevice::ReadOnly)) {
        const QString previous = ServiceFileProgram(QString::fromUtf8(before.readAll()));
        if (previous != done.Program)
            done.Replaced = previous;
    }
    const auto written = platform::ReplaceFile(
        done.ServiceFile, platform::ServiceFileText(QLatin1String(kOptionProgId), ExecLine(done.Program)).toUtf8());
    // The service file is written before the registry, so a write failure throws with the registry
    // untouched.
    if (written.Failed())
        throw EInOutError(QStringLiteral("Cannot write %1: %2").arg(done.ServiceFile, written.Reason()));

    platform::TRegistry reg(platform::RegHive::LocalMachine);
    reg.OpenKey(kProgIdKey + QStringLiteral("\\CLSID"), true);
    reg.WriteString(QString(), QLatin1String(kOptionClassId));
    reg.CloseKey();
    reg.OpenKey(kClassKey, true);
    reg.WriteString(QString(), QStringLiteral("Option Object"));
    reg.CloseKey();
    reg.OpenKey(kClassKey + QStringLiteral("\\ProgID"), true);
    reg.WriteString(QString(), QLatin1String(kOptionProgId));
    reg.CloseKey();
    reg.OpenKey(kClassKey + QStringLiteral("\\LocalServer32"), true);
    reg.WriteString(QString(), done.Program);
    reg.CloseKey();
    return done;
}

QString UnregisterOptionServer() {
    const QString serviceFile = platform::ServiceFilePath(QLatin1String(kOptionProgId));
    // QFile::remove fails on an absent file, so the returned path is empty unless a file was
    // actually deleted; the keys are deleted either way.
    const bool removed = QFile::remove(serviceFile);
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    reg.DeleteKey(kClassKey);
    reg.DeleteKey(kProgIdKey);
    return removed ? serviceFile : QString();
}
