#include "gasmonitor/cfg_file_script_extension.h"

#include "platform/errors.h"
#include "platform/ini_file.h"
#include "scripting/basic_script_engine.h"
#include "scripting/instruction_words.h"

#include <QDir>
#include <QFile>

namespace {

const char* const kNames[TCfgFileScriptExtension::NumOwn] = {
    "ReadFromRegistry", "WriteToRegistry", "ReadFromConfigFile", "WriteToConfigFile", "ClearConfigFile",
};
// The registry words are named but never accepted.
constexpr TInstructionWords kWords(kNames, TCfgFileScriptExtension::ReadFromConfigFile);

// The longest value the reader hands back; one that fills it was cut.
constexpr int kMaxValueLength = 32766;

QString InCurrentFolder(const QString& file) { return QDir::current().absoluteFilePath(file); }

} // namespace

int TCfgFileScriptExtension::ParseExtInstr(const QString& token) {
    return kWords.Parse(token, [&] { return TNullScriptExtension::ParseExtInstr(token); });
}

int TCfgFileScriptExtension::GetNumInstructions() {
    return kWords.Count() + TNullScriptExtension::GetNumInstructions();
}

QString TCfgFileScriptExtension::GetInstructionString(int instruction) {
    return kWords.Names(instruction) ? kWords.Name(instruction)
                                     : TNullScriptExtension::GetInstructionString(instruction - kWords.Count());
}

TScriptValue TCfgFileScriptExtension::ExecuteInstr(int Instruction, int NumParameters) {
    if (Instruction == END_OF_SCRIPT)
        return TNullScriptExtension::ExecuteInstr(Instruction, NumParameters);
    if (!kWords.Runs(Instruction))
        return TNullScriptExtension::ExecuteInstr(Instruction - kWords.Count(), NumParameters);
    TBasicScriptEngine* e = GetEngine();
    TScriptValue result = e->AX;
    switch (Instruction) {
    case ReadFromConfigFile: {
        const QString file = e->GetParameter(0).AsText();
        if (!file.isEmpty())
            result = TScriptValue(ReadConfigValue(file, e->GetParameter(1).AsText(), e->GetParameter(2).AsText()));
        break;
    }
    case WriteToConfigFile:
        WriteConfigValue(e->GetParameter(0).AsText(), e->GetParameter(1).AsText(), e->GetParameter(2).AsText(),
                         e->GetParameter(3).AsText());
        break;
    case ClearConfigFile:
        ClearConfig(e->GetParameter(0).AsText(), NumParameters > 1 ? e->GetParameter(1).AsText() : QString());
        break;
    default: break;
    }
    return result;
}

QString TCfgFileScriptExtension::ReadConfigValue(const QString& file, const QString& section, const QString& key) {
    const QString path = InCurrentFolder(file);
    const QString value = platform::TIniFile(path).ReadString(section, key, QStringLiteral("0"));
    if (value.size() > kMaxValueLength)
        throw Exception(QStringLiteral("Value of %1 in file %2 too big").arg(section + QLatin1Char('.') + key, path));
    return value;
}

void TCfgFileScriptExtension::WriteConfigValue(const QString& file, const QString& section, const QString& key,
                                               const QString& value) {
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
            return;
        }
        const QString backup = path + QStringLiteral(".bak");
        if (QFile::exists(path) && !QFile::exists(backup))
            QFile::rename(path, backup);
    } catch (const std::exception&) {
    }
}
