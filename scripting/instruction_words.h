#pragma once
// The instruction words an extension adds in front of those of the class it
// derives from. Every extension numbers alike: its own words from 0, then the
// parent's words shifted by the count of its own, so a wizard that links a
// derived extension reaches every level through one number. An extension
// keeps one of these beside its name table and answers the engine with it:
//
//   int TMine::ParseExtInstr(const QString& token) {
//       return kWords.Parse(token, [&] { return TParent::ParseExtInstr(token); });
//   }
//   int TMine::GetNumInstructions() { return kWords.Count() + TParent::GetNumInstructions(); }
//   QString TMine::GetInstructionString(int i) {
//       return kWords.Names(i) ? kWords.Name(i) : TParent::GetInstructionString(i - kWords.Count());
//   }
//   ExecuteInstr: kWords.Runs(Instruction), else the parent with Instruction - kWords.Count().

#include "scripting/script_extension.h"

#include <QLatin1String>
#include <QString>
#include <cstddef>

class TInstructionWords {
public:
    // firstAccepted: words below it are named (GetInstructionString) but never
    // parsed or run; they keep their numbers so the later words keep theirs.
    template <std::size_t N>
    constexpr explicit TInstructionWords(const char* const (&names)[N], int firstAccepted = 0)
        : m_names(names), m_count(static_cast<int>(N)), m_firstAccepted(firstAccepted) {}

    constexpr int Count() const { return m_count; }
    // Whether the number is one of the own words that a script may use.
    constexpr bool Runs(int instruction) const { return instruction >= m_firstAccepted && instruction < m_count; }
    // Whether the number names one of the own words.
    constexpr bool Names(int instruction) const { return instruction >= 0 && instruction < m_count; }
    QString Name(int instruction) const { return QLatin1String(m_names[instruction]); }

    // The own number of token (exact comparison), else the parent's answer
    // shifted past the own words.
    template <typename ParentParse>
    int Parse(const QString& token, ParentParse parentParse) const {
        for (int i = m_firstAccepted; i < m_count; ++i) {
            if (token == QLatin1String(m_names[i]))
                return i;
        }
        const int parent = parentParse();
        return parent == NOT_AN_INSTRUCTION ? NOT_AN_INSTRUCTION : parent + m_count;
    }

private:
    const char* const* m_names;
    int m_count;
    int m_firstAccepted;
};
