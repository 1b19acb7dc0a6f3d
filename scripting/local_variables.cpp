/*
 * Keeps a compiler name table. Append records each name with its address in VariableList, in order
 * and with repeats, and adds the distinct names to NamesList, sorted and ignoring letter case.
 * NameDefined searches that set, ignoring case and everything from "[" on. GetAddress scans the
 * list for the exact name, so a name differing only in letter case passes NameDefined and then
 * raises in GetAddress.
 */
#include "scripting/local_variables.h"

#include "scripting/script_errors.h"

#include <algorithm>

namespace {
QString BaseName(const QString& name) {
    // Example: "a[3]" gives "a"; a name without "[" comes back whole.
    const qsizetype p = name.indexOf(QLatin1Char('['));
    return p < 0 ? name : name.left(p);
}

// QString::compare without letter case, with ASCII letters folded inline:
// Qt folds them the same way, so the order is Qt's.
int CompareCaseInsensitive(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        // From the first non-ASCII character on, the rest of both strings goes to Qt's own
        // comparison.
        if (x >= 128 || y >= 128)
            return QStringView(a).mid(i).compare(QStringView(b).mid(i), Qt::CaseInsensitive);
        if (x >= u'A' && x <= u'Z')
            x += u'a' - u'A';
        if (y >= u'A' && y <= u'Z')
            y += u'a' - u'A';
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When the strings are equal up to the shorter length, the shorter orders first, so "ab" comes
    // before "abc".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

struct CaseInsensitiveLess {
    bool operator()(const QString& a, const QString& b) const { return CompareCaseInsensitive(a, b) < 0; }
};
} // namespace

TLocalVariables::TLocalVariables() { VariableList.resize(1); }

void TLocalVariables::Append(const QString& name, int address) {
    // The list grows from 1 to 3, 7, 15 slots. Clear leaves old entries past m_Count, and they are
    // written over here.
    if (m_Count >= int(VariableList.size()))
        VariableList.resize(VariableList.size() * 2 + 1);
    VariableList[m_Count++] = TLocalVariable{name, address};
    // lower_bound keeps NamesList sorted. A name equal to one already there apart from letter case
    // is not added twice.
    const auto it = std::lower_bound(NamesList.begin(), NamesList.end(), name, CaseInsensitiveLess());
    if (it == NamesList.end() || CompareCaseInsensitive(*it, name) != 0)
        NamesList.insert(it, name);
}

int TLocalVariables::AddParameter(const QString& name) {
    if (name.contains(QLatin1Char('[')))
        throw EWizScriptCompileError(QStringLiteral("Invalid parameter name: %1").arg(name));
    // The first parameter gets -3 and the second -4. The return value is the new count, counting
    // from 1.
    Append(name, -NumParameters - 3);
    return ++NumParameters;
}

int TLocalVariables::AddVariable(const QString& name) {
    Append(BaseName(name), NumVariables);
    return ++NumVariables;
}

// The address is the caller's, yet the variable count still grows by one.
int TLocalVariables::AddVariableAt(const QString& name, int address) {
    Append(BaseName(name), address);
    return ++NumVariables;
}

bool TLocalVariables::NameDefined(const QString& name) const {
    const QString base = BaseName(name);
    return std::binary_search(NamesList.begin(), NamesList.end(), base, CaseInsensitiveLess());
}

int TLocalVariables::GetAddress(const QString& name) const {
    int found = -1;
    // Every entry is scanned, so the last one with the name wins when it was added twice.
    for (int i = 0; i < m_Count; ++i) {
        if (VariableList[i].Name == name)
            found = i;
    }
    if (found < 0)
        throw EWizScriptCompileError(QStringLiteral("%1 is not defined").arg(name));
    return VariableList[found].Address;
}

void TLocalVariables::Clear() {
    NumParameters = 0;
    NumVariables = 0;
    m_Count = 0;
    NamesList.clear();
}
