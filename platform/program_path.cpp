/*
 * Answers the running program's path, taken from Qt unless a test stored one in a process-wide
 * slot, and compares it, ignoring case, with a program's path in the installation folder under
 * home.
 */
#include "platform/program_path.h"

#include "platform/process_wide.h"

#include <QCoreApplication>
#include <QDir>

namespace platform {

namespace {

ProcessWide<QString>& PathOverride() {
    static ProcessWide<QString> slot([] { return std::make_unique<QString>(); });
    return slot;
}

} // namespace

QString ProgramFilePath() {
    const QString& path = PathOverride().Ref();
    // The slot's default is an empty string, so after a reset, or with an empty override, Qt's
    // path is used.
    return path.isEmpty() ? QCoreApplication::applicationFilePath() : path;
}

void SetProgramFilePathForTests(const QString& path) { PathOverride().Set(std::make_unique<QString>(path)); }

QString NivoraInstallProgramPath(const QString& program) {
    return QDir::homePath() + QStringLiteral("/ZvNivora/Quelvo/") + program;
}

bool StartedFromNivoraInstall(const QString& program) {
    return ProgramFilePath().compare(NivoraInstallProgramPath(program), Qt::CaseInsensitive) == 0;
}

} // namespace platform
