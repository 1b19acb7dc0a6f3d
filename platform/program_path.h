#pragma once
// The running program's own path, and the one check both programs make on
// it: is this the copy in the Nivora installation? The Windows folder
// C:\ZvNivora\Quelvo maps into the home folder, and the comparison ignores
// case as the Windows file system does.

#include <QString>

namespace platform {

// The program's full path (QCoreApplication's), or the one a test put in place.
QString ProgramFilePath();
// Replaces the path the checks look at (tests); empty restores the real one.
void SetProgramFilePathForTests(const QString& path);

// "$HOME/ZvNivora/Quelvo/<program>": where the Nivora installation keeps a program.
QString NivoraInstallProgramPath(const QString& program);
// Whether this program runs from the Nivora installation under that name.
bool StartedFromNivoraInstall(const QString& program);

} // namespace platform
