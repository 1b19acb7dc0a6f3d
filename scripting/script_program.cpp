#include "scripting/script_program.h"

#include "scripting/script_errors.h"

namespace {

const char* const kInstructionNames[kNumBasicInstructions] = {
    "Compare",
    "Inc",
    "Dec",
    "Subtract",
    "Add",
    "Mult",
    "Div",
    "Concat",
    "Match",
    "Length",
    "Extract",
    "Load",
    "Store",
    "Exchange",
    "Jump",
    "JumpIfLess",
    "JumpIfGreater",
    "JumpIfLessOrEq",
    "JumpIfGreaterOrEq",
    "JumpIfZero",
    "JumpIfNotZero",
    "Call",
    "CallIfZero",
    "CallIfNotZero",
    "OnIdle",
    "RemoveOnIdle",
    "WriteToErrorLog",
    "GetParameter",
    "SetParameter",
    "SetRetryPoint",
    "Push",
    "Pop",
    "Return",
    "NOp",
    "End",
};

} // namespace

QString BasicInstructionName(int number) {
    if (number < 0 || number >= kNumBasicInstructions)
        return QString();
    return QString::fromLatin1(kInstructionNames[number]);
}

int BasicInstructionNumber(const QString& name) {
    static const QHash<QString, int> table = [] {
        QHash<QString, int> t;
        for (int i = 0; i < kNumBasicInstructions; ++i)
            t.insert(QString::fromLatin1(kInstructionNames[i]), i);
        return t;
    }();
    return table.value(name, -1);
}

void TScriptProgram::Clear() {
    InstrList.clear();
    Labels.clear();
    m_LabelIndex.clear();
    FileNames.clear();
    OnAbortLabelIndex = -1;
    GlobalVariables.Clear();
    GlobalInitialValues.clear();
}

bool TScriptProgram::DefineLabel(const QString& name, int address, int codeAddress) {
    const int index = FindLabel(name);
    if (index < 0) {
        if (int(Labels.size()) >= kLabelEntries)
            throw EWizScriptCompileError(
                QStringLiteral("Too many labels: a script can have at most %1").arg(kLabelEntries));
        Labels.push_back(TTargetLabel{name, address, codeAddress});
        m_LabelIndex.insert(name, int(Labels.size()) - 1);
        return true;
    }
    TTargetLabel& label = Labels[size_t(index)];
    const bool result = label.value < 0 || address < 0;
    if (address >= 0)
        label.value = address;
    return result;
}

void TScriptProgram::TruncateLabels(int count) {
    while (int(Labels.size()) > count) {
        m_LabelIndex.remove(Labels.back().Name);
        Labels.pop_back();
    }
}

int TScriptProgram::GetAddressAtLine(const QString& fileName, int line) const {
    const int file = int(FileNames.indexOf(fileName));
    if (file < 0)
        return -1;
    for (int i = 0; i < int(InstrList.size()); ++i) {
        if (InstrList[size_t(i)].SourceFile == file && InstrList[size_t(i)].SourceLineNumber == line)
            return i;
    }
    return -1;
}
