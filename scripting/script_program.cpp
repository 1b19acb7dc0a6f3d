/*
 * Maps basic instruction numbers to their names and back, and keeps a compiled program's labels.
 * All labels live in Labels; script labels are indexed by name in a hash, and compiler-made
 * internal labels are indexed by kind and number in one vector per kind. Both indexes hold
 * positions into Labels. A name in the internal form is parsed back to its kind and number, so a
 * script naming such a label reaches the same entry. Labels are only ever removed from the end, by
 * TruncateLabels, which clears each dropped label's index entry.
 */
#include "scripting/script_program.h"

#include "scripting/script_errors.h"

#include <array>
#include <cstring>
#include <iterator>

namespace {

// By instruction number: a missing name does not compile.
const char* const kInstructionNames[] = {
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
static_assert(std::size(kInstructionNames) == kNumBasicInstructions, "one name per basic instruction");

// Slot 0 is ilNone and is never matched, since parsing starts at ilBrace. For
// "_TBasicScriptEngine_For_First_Label_3", "For" matches first, but the rest "_First_Label_3" does
// not start with "_Label_", so the loop goes on to "For_First".
const QLatin1StringView kInternalLabelKinds[] = {QLatin1StringView(), QLatin1StringView("Brace"),
                                                 QLatin1StringView("While"), QLatin1StringView("For"),
                                                 QLatin1StringView("For_First")};
static_assert(std::size(kInternalLabelKinds) == ilKinds, "one name per kind of internal label");
constexpr QLatin1StringView kLabelPrefix("_TBasicScriptEngine_");
constexpr QLatin1StringView kLabelSuffix("_Label_");

// An internal label's kind and number from its name: the prefix, the kind,
// "_Label_" and a number as the compiler writes it (no sign, no leading 0).
bool ParseInternalLabel(QStringView name, TInternalLabel& kind, int& number) {
    if (!name.startsWith(kLabelPrefix))
        return false;
    name = name.mid(kLabelPrefix.size());
    for (int k = ilBrace; k < ilKinds; ++k) {
        const QLatin1StringView word = kInternalLabelKinds[k];
        if (!name.startsWith(word) || !name.mid(word.size()).startsWith(kLabelSuffix))
            continue;
        const QStringView digits = name.mid(word.size() + kLabelSuffix.size());
        // At most 7 digits keeps n below 10^7, so the int cannot overflow. Rejecting leading zeros
        // gives each number one name: "Brace_Label_07" stays an ordinary script label.
        if (digits.isEmpty() || digits.size() > 7 || (digits.size() > 1 && digits[0] == QLatin1Char('0')))
            return false;
        int n = 0;
        for (QChar c : digits) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            n = n * 10 + (c.unicode() - u'0');
        }
        kind = TInternalLabel(k);
        number = n;
        // A number at or above kInternalLabelLimit (1 << 20) parses but answers false. For
        // example, "_TBasicScriptEngine_While_Label_2000000" is then stored and found by name in
        // m_LabelIndex.
        return n < TScriptProgram::kInternalLabelLimit;
    }
    return false;
}

QString InternalLabelName(TInternalLabel kind, int number) {
    return kLabelPrefix + kInternalLabelKinds[kind] + kLabelSuffix + QString::number(number);
}

} // namespace

QString BasicInstructionName(int number) {
    if (number < 0 || number >= kNumBasicInstructions)
        return QString();
    return QString::fromLatin1(kInstructionNames[number]);
}

int BasicInstructionNumber(QStringView name) {
    // Looked at for every line: by first letter and length before comparing.
    static const auto lengths = [] {
        std::array<qsizetype, kNumBasicInstructions> l{};
        for (int i = 0; i < kNumBasicInstructions; ++i)
            l[size_t(i)] = qsizetype(std::strlen(kInstructionNames[i]));
        return l;
    }();
    if (name.isEmpty())
        return -1;
    const char16_t first = name[0].unicode();
    // The first letter and length reject most names before the full comparison. The comparison is
    // case-sensitive, and the answer is the instruction number or -1.
    for (int i = 0; i < kNumBasicInstructions; ++i) {
        if (char16_t(kInstructionNames[i][0]) == first && lengths[size_t(i)] == name.size() &&
            name == QLatin1StringView(kInstructionNames[i]))
            return i;
    }
    return -1;
}

void TScriptProgram::Clear() {
    InstrList.clear();
    Labels.clear();
    m_LabelIndex.clear();
    for (std::vector<int>& index : m_InternalIndex)
        index.clear();
    FileNames.clear();
    OnAbortLabelIndex = -1;
    GlobalVariables.Clear();
    GlobalInitialValues.clear();
}

int TScriptProgram::FindLabel(const QString& name) const {
    TInternalLabel kind;
    int number;
    // Routing internal-form names here lets "_TBasicScriptEngine_While_Label_5" find the label the
    // compiler defined as (ilWhile, 5).
    if (ParseInternalLabel(name, kind, number))
        return FindLabel(kind, number);
    return m_LabelIndex.value(name, -1);
}

QString TScriptProgram::LabelName(int index) const {
    if (index < 0 || index >= int(Labels.size()))
        return QString();
    const TTargetLabel& label = Labels[size_t(index)];
    if (label.Internal == ilNone)
        return label.Name;
    return InternalLabelName(label.Internal, label.Number);
}

int TScriptProgram::FindLabel(TInternalLabel kind, int number) const {
    // Numbers outside the range are kept under their name, as DefineLabel stores them, so they are
    // looked up by that name.
    if (number < 0 || number >= kInternalLabelLimit)
        return m_LabelIndex.value(InternalLabelName(kind, number), -1);
    const std::vector<int>& index = m_InternalIndex[kind];
    // A vector shorter than the number means the label was never defined.
    return size_t(number) < index.size() ? index[size_t(number)] : -1;
}

int TScriptProgram::AddLabel(TTargetLabel label) {
    // The label's index is its position in Labels, which both indexes store.
    if (int(Labels.size()) >= kLabelEntries)
        throw EWizScriptCompileError(
            QStringLiteral("Too many labels: a script can have at most %1").arg(kLabelEntries));
    Labels.push_back(std::move(label));
    return int(Labels.size()) - 1;
}

namespace {

// A label met again: it takes the address when one is given; the answer is
// whether that was allowed (it had none yet, or none is given now).
bool RedefineLabel(TTargetLabel& label, int address) {
    // For example, a label with value -1 defined at 12 answers true and takes 12. Defining it
    // again at 20 answers false, yet the value still becomes 20. A mention with address -1 answers
    // true and leaves the value unchanged.
    const bool result = label.value < 0 || address < 0;
    if (address >= 0)
        label.value = address;
    return result;
}

} // namespace

bool TScriptProgram::DefineLabel(const QString& name, int address, int codeAddress) {
    TInternalLabel kind;
    int number;
    if (ParseInternalLabel(name, kind, number))
        return DefineLabel(kind, number, address, codeAddress);
    const int index = m_LabelIndex.value(name, -1);
    if (index < 0) {
        m_LabelIndex.insert(name, AddLabel(TTargetLabel{name, address, codeAddress, ilNone, 0}));
        return true;
    }
    return RedefineLabel(Labels[size_t(index)], address);
}

bool TScriptProgram::DefineLabel(TInternalLabel kind, int number, int address, int codeAddress) {
    if (number < 0 || number >= kInternalLabelLimit)
        return DefineLabel(InternalLabelName(kind, number), address, codeAddress);
    const int index = FindLabel(kind, number);
    if (index < 0) {
        const int added = AddLabel(TTargetLabel{QString(), address, codeAddress, kind, number});
        std::vector<int>& byNumber = m_InternalIndex[kind];
        if (size_t(number) >= byNumber.size())
            byNumber.resize(size_t(number) + 1 + byNumber.size() / 2, -1);
        byNumber[size_t(number)] = added;
        return true;
    }
    return RedefineLabel(Labels[size_t(index)], address);
}

void TScriptProgram::TruncateLabels(int count) {
    // Nothing happens when count is at least the current size. A dropped internal label's slot is
    // set to -1 and the vector is not shrunk. Its Number is always below the limit, because larger
    // numbers are stored by name as ilNone.
    while (int(Labels.size()) > count) {
        const TTargetLabel& label = Labels.back();
        if (label.Internal == ilNone)
            m_LabelIndex.remove(label.Name);
        else
            m_InternalIndex[label.Internal][size_t(label.Number)] = -1;
        Labels.pop_back();
    }
}

int TScriptProgram::GetAddressAtLine(const QString& fileName, int line) const {
    // The answer is the lowest address whose file and line match, found by a linear scan over all
    // instructions.
    const int file = int(FileNames.indexOf(fileName));
    if (file < 0)
        return -1;
    for (int i = 0; i < int(InstrList.size()); ++i) {
        if (InstrList[size_t(i)].SourceFile == file && InstrList[size_t(i)].SourceLineNumber == line)
            return i;
    }
    return -1;
}
