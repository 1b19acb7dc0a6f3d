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
    if (path.contains(QLatin1Char(' ')) || path.contains(QLatin1Char('"')) || path.contains(QLatin1Char('\''))) {
        path.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        path = QLatin1Char('"') + path + QLatin1Char('"');
    }
    return path + QStringLiteral(" --automation");
}

} // namespace

void RegisterOptionServer(const QString& programPath) {
    const QString absolute = QFileInfo(programPath).absoluteFilePath();
    const QString folder = platform::UserServiceFolder();
    if (!QDir().mkpath(folder))
        throw EInOutError(QStringLiteral("Cannot create the folder %1").arg(folder));
    const QString serviceFile = platform::ServiceFilePath(QLatin1String(kOptionProgId));
    const auto written = platform::ReplaceFile(
        serviceFile, platform::ServiceFileText(QLatin1String(kOptionProgId), ExecLine(absolute)).toUtf8());
    if (written.Failed())
        throw EInOutError(QStringLiteral("Cannot write %1: %2").arg(serviceFile, written.Reason()));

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
    reg.WriteString(QString(), absolute);
    reg.CloseKey();
}

void UnregisterOptionServer() {
    QFile::remove(platform::ServiceFilePath(QLatin1String(kOptionProgId)));
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    reg.DeleteKey(kClassKey);
    reg.DeleteKey(kProgIdKey);
}
