#pragma once
// Name table of the script compiler: the script's globals, the open
// function's parameters and locals, or the globals that function imports.

#include <QString>
#include <QStringList>
#include <vector>

struct TLocalVariable {
    QString Name;
    int Address = 0;
};

class TLocalVariables {
public:
    TLocalVariables();

    // Parameters get the addresses -3, -4, ... (stack slots below the frame).
    int AddParameter(const QString& name);
    // Keeps the part of the name before the first "["; addresses 0, 1, ...
    int AddVariable(const QString& name);
    int AddVariableAt(const QString& name, int address);
    // Whether the part before "[" is known, letter case ignored.
    bool NameDefined(const QString& name) const;
    // Address of the last entry named exactly so (letter case counting);
    // raises EWizScriptCompileError "%s is not defined".
    int GetAddress(const QString& name) const;
    void Clear();

    int NumParms() const { return NumParameters; }
    int NumVars() const { return NumVariables; }

    int NumParameters = 0;
    int NumVariables = 0;
    int LastFound = -1;

private:
    void Append(const QString& name, int address);

    std::vector<TLocalVariable> VariableList;
    int m_Count = 0;
    QStringList NamesList; // sorted, letter case ignored
};
