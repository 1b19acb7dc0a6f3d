#pragma once
// "CfgFileScript": lets a wizard read and write single keys of any INI file
// and clear a section or a whole file. File names are taken relative to the
// current folder, so a script reads back what it wrote.

#include "scripting/script_extension.h"

class TCfgFileScriptExtension : public TNullScriptExtension {
public:
    using TNullScriptExtension::TNullScriptExtension;

    enum { ReadFromRegistry, WriteToRegistry, ReadFromConfigFile, WriteToConfigFile, ClearConfigFile, NumOwn };

    int ParseExtInstr(const QString& token) override;
    TScriptValue ExecuteInstr(int Instruction, int NumParameters) override;
    int GetNumInstructions() override;
    QString GetInstructionString(int instruction) override;

    // The three actions, also usable without a script.
    static QString ReadConfigValue(const QString& file, const QString& section, const QString& key);
    static void WriteConfigValue(const QString& file, const QString& section, const QString& key, const QString& value);
    static void ClearConfig(const QString& file, const QString& section);
};
