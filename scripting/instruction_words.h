#pragma once
// The instruction words an extension adds in front of those of the class it
// derives from. Every extension numbers alike: its own words from 0, then the
// parent's words shifted by the count of its own, so a wizard that links a
// derived extension reaches every level through one number. An extension
// level derives from TExtensionLevel (below), which answers the engine for
// it from its table of words.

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

// One level of a script extension over `Parent` (TNullScriptExtension or
// another extension): the four answers every level gives alike. `Self` names
// its words and runs them; END_OF_SCRIPT and the parent's words go on to
// `Parent`, so every level up to the base hears the end of a run.
//
//   class TMine : public TExtensionLevel<TMine, TParent> {
//   public:
//       using TExtensionLevel::TExtensionLevel;
//       enum { FirstWord, SecondWord, NumOwn }; // its own words, in number order
//       static const TInstructionWords kWords;  // their names, in the same order
//   private:
//       friend TExtensionLevel;
//       // An own word that Runs, by its own number (a switch on the enum).
//       TScriptValue ExecuteOwn(int Instruction, int NumParameters);
//       // Optional: what this level does when the run ends, before its parent.
//       void EndOfScript();
//   };
//
// and in its .cpp the names, unsized, so a table one short does not compile:
//
//   const char* const kNames[] = {"FirstWord", "SecondWord"};
//   static_assert(std::size(kNames) == TMine::NumOwn, "one word per instruction");
//   const TInstructionWords TMine::kWords(kNames);
template <class Self, class Parent>
class TExtensionLevel : public Parent {
public:
    using Parent::Parent;

    int ParseExtInstr(const QString& token) override {
        return Self::kWords.Parse(token, [&] { return Parent::ParseExtInstr(token); });
    }
    int GetNumInstructions() override { return Self::kWords.Count() + Parent::GetNumInstructions(); }
    QString GetInstructionString(int instruction) override {
        return Self::kWords.Names(instruction) ? Self::kWords.Name(instruction)
                                               : Parent::GetInstructionString(instruction - Self::kWords.Count());
    }
    TScriptValue ExecuteInstr(int Instruction, int NumParameters) override {
        if (Instruction == END_OF_SCRIPT) {
            static_cast<Self*>(this)->EndOfScript();
            return Parent::ExecuteInstr(Instruction, NumParameters);
        }
        if (!Self::kWords.Runs(Instruction))
            return Parent::ExecuteInstr(Instruction - Self::kWords.Count(), NumParameters);
        return static_cast<Self*>(this)->ExecuteOwn(Instruction, NumParameters);
    }

protected:
    // A level with nothing of its own to end.
    void EndOfScript() {}
};
