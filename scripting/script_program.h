#pragma once
// A compiled script: what the compiler hands to the machine. Instructions
// keep their source line and file for error texts and the debugger; labels
// resolve to code addresses; globals are bound to data addresses already.

#include "scripting/local_variables.h"
#include "scripting/script_instructions.h"
#include "scripting/script_operand.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

struct TStep {
    int Instruction = iNOp;
    TOperand Operand;
    int SourceLineNumber = 0;
    int SourceFile = 0;
};

// Labels the compiler makes for its blocks: a kind and a number, named
// "_TBasicScriptEngine_<kind>_Label_<number>" (LabelName) only when shown.
// A script may name them too: the name finds the same label.
enum TInternalLabel : quint8 { ilNone = 0, ilBrace, ilWhile, ilFor, ilForFirst, ilKinds };

struct TTargetLabel {
    QString Name;           // a label of the script; empty for an internal label
    int value = -1;         // code address, -1 while unresolved
    int FirstDefinedAt = 0; // code address at the label's first mention
    TInternalLabel Internal = ilNone;
    int Number = 0; // of an internal label
};

class TScriptProgram {
public:
    std::vector<TStep> InstrList;
    std::vector<TTargetLabel> Labels;
    QStringList FileNames;           // SourceFile indexes this list
    int OnAbortLabelIndex = -1;      // where an abort continues
    TLocalVariables GlobalVariables; // global names and their data addresses
    // Initial values of globals (address, value), in the order they were written.
    std::vector<std::pair<int, TScriptValue>> GlobalInitialValues;

    void Clear();

    int FindLabel(const QString& name) const;
    int FindLabel(TInternalLabel kind, int number) const;
    // Adds a label or sets its address; answers whether it was not yet
    // defined (or address < 0). FirstDefinedAt is the code address given.
    bool DefineLabel(const QString& name, int address, int codeAddress);
    bool DefineLabel(TInternalLabel kind, int number, int address, int codeAddress);
    QString LabelName(int index) const;
    // Internal labels numbered from here on are kept by name (no compile gets there).
    static constexpr int kInternalLabelLimit = 1 << 20;
    // Drops the labels added after the first `count`.
    void TruncateLabels(int count);
    // Code address of label index l, -1 for an unresolved or unknown label.
    int LabelAddress(qint64 l) const { return l >= 0 && l < qint64(Labels.size()) ? Labels[size_t(l)].value : -1; }
    int OnAbortAddress() const { return LabelAddress(OnAbortLabelIndex); }
    // First address compiled from that line of that file, -1 if none.
    int GetAddressAtLine(const QString& fileName, int line) const;

private:
    int AddLabel(TTargetLabel label);

    QHash<QString, int> m_LabelIndex;          // labels of the script by name
    std::vector<int> m_InternalIndex[ilKinds]; // internal labels by number, -1 where none
};
