#pragma once
// "CfgFileScript": lets a wizard read and write single keys of any INI file
// and clear a section or a whole file. File names are taken relative to the
// current folder, so a script reads back what it wrote.

#include "scripting/instruction_words.h"

class TCfgFileScriptExtension : public TExtensionLevel<TCfgFileScriptExtension, TNullScriptExtension> {
public:
    using TExtensionLevel::TExtensionLevel;

    enum { ReadFromRegistry, WriteToRegistry, ReadFromConfigFile, WriteToConfigFile, ClearConfigFile, NumOwn };

    static const TInstructionWords kWords;

    // The three actions, also usable without a script.
    static QString ReadConfigValue(const QString& file, const QString& section, const QString& key);
    static void WriteConfigValue(const QString& file, const QString& section, const QString& key, const QString& value);
    static void ClearConfig(const QString& file, const QString& section);

private:
    friend TExtensionLevel;
    TScriptValue ExecuteOwn(int Instruction, int NumParameters);
};
