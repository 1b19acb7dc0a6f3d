/*
 * Runs the config-file instructions of a wizard script. ExecuteOwn takes parameters from the
 * engine and passes them to three static helpers. These open an INI file in the current folder and
 * read or write one key, erase a section, or set the whole file aside as a backup. Results return
 * through the engine's AX value, which stays as it was for instructions that answer nothing.
 */
#include "gasmonitor/cfg_file_script_extension.h"

#include "platform/errors.h"
#include "platform/ini_file.h"
#include "scripting/basic_script_engine.h"
#include "scripting/instruction_words.h"

#include <QDir>
#include <QFile>
#include <iterator>

namespace {

const char* const kNames[] = {
    "ReadFromRegistry", "WriteToRegistry", "ReadFromConfigFile", "WriteToConfigFile", "ClearConfigFile",
};
static_assert(std::size(kNames) == TCfgFileScriptExtension::NumOwn, "one word per instruction");

// The longest value the reader hands back; one that fills it was cut.
constexpr int kMaxValueLength = 32766;

// A relative name such as "cal.ini" is joined to the current folder; an absolute path is returned
// unchanged.
QString InCurrentFolder(const QString& file) { return QDir::current().absoluteFilePath(file); }

} // namespace

// The registry words are named but never accepted.
const TInstructionWords TCfgFileScriptExtension::kWords(kNames, TCfgFileScriptExtension::ReadFromConfigFile);

TScriptValue TCfgFileScriptExtension::ExecuteOwn(int Instruction, int NumParameters) {
    TBasicScriptEngine* e = GetEngine();
    TScriptValue result = e->AX;
    switch (Instruction) {
    case ReadFromConfigFile: {
        const QString file = e->GetParameter(0).AsText();
        // An empty file name leaves AX as it was instead of reading.
        if (!file.isEmpty())
            result = TScriptValue(ReadConfigValue(file, e->GetParameter(1).AsText(), e->GetParameter(2).AsText()));
        break;
    }
    case WriteToConfigFile:
        WriteConfigValue(e->GetParameter(0).AsText(), e->GetParameter(1).AsText(), e->GetParameter(2).AsText(),
                         e->GetParameter(3).AsText());
        break;
    case ClearConfigFile:
        // Without a second parameter the section is empty, which makes ClearConfig set aside the
        // whole file.
        ClearConfig(e->GetParameter(0).AsText(), NumParameters > 1 ? e->GetParameter(1).AsText() : QString());
        break;
    default: break;
    }
    return result;
}

QString TCfgFileScriptExtension::ReadConfigValue(const QString& file, const QString& section, const QString& key) {
    const QString path = InCurrentFolder(file);
    // A missing key reads as the text "0".
    const QString value = platform::TIniFile(path).ReadString(section, key, QStringLiteral("0"));
    if (value.size() > kMaxValueLength)
        throw Exception(QStringLiteral("Value of %1 in file %2 too big").arg(section + QLatin1Char('.') + key, path));
    return value;
}

void TCfgFileScriptExtension::WriteConfigValue(const QString& file, const QString& section, const QString& key,
                                               const QString& value) {
    // The check runs before the INI file is opened for writing.
    platform::CheckConfigText(key, value);
    platform::TIniFile(InCurrentFolder(file)).WriteString(section, key, value);
}

void TCfgFileScriptExtension::ClearConfig(const QString& file, const QString& section) {
    // Clearing never reports a failure: a missing file, section or an
    // existing backup leave things as they are.
    try {
        const QString path = InCurrentFolder(file);
        if (!section.isEmpty()) {
            if (QFile::exists(path))
                platform::TIniFile(path).EraseSection(section);
            // Erasing a section never makes a backup, even when the file exists.
            return;
        }
        // Clearing "cal.ini" renames it to "cal.ini.bak"; an older backup is kept and the file
        // then stays where it is.
        const QString backup = path + QStringLiteral(".bak");
        if (QFile::exists(path) && !QFile::exists(backup))
            QFile::rename(path, backup);
    } catch (const std::exception&) {
    }
}
