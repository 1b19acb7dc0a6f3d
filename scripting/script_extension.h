#pragma once
// Contract between the script engine and its extensions: the instruction
// interface, the event interface (IMonitor, script_operand.h) and the base
// class every extension derives from.

#include "scripting/script_operand.h"

#include <QString>

class TBasicScriptEngine;

inline constexpr int NOT_AN_INSTRUCTION = -1; // a word no extension knows
inline constexpr int END_OF_SCRIPT = -1;      // instruction number announcing the end of a run

class IScriptExtension {
public:
    virtual ~IScriptExtension() = default;
    virtual int ParseExtInstr(const QString& token) = 0;
    virtual TScriptValue ExecuteInstr(int Instruction, int NumParameters) = 0;
    virtual int GetNumInstructions() = 0;
    virtual QString GetInstructionString(int instruction) = 0;
};

class TNullScriptExtension : public IScriptExtension, public IMonitor {
public:
    explicit TNullScriptExtension(TBasicScriptEngine* pBasicScriptEngine);
    ~TNullScriptExtension() override = default;

    int ParseExtInstr(const QString& token) override;
    // END_OF_SCRIPT: nothing; any other number: EWizScriptNoSuchInstr.
    TScriptValue ExecuteInstr(int Instruction, int NumParameters) override;
    int GetNumInstructions() override;
    QString GetInstructionString(int instruction) override;

    TScriptValue QueryEvent(int theEvent) override;
    int GetEventToWaitFor() override;
    void SetEventToWaitFor(int event) override;

    // Asked while the script computes, after the thread's events ran: True
    // hands over an abort that the extension's window was asked for and that
    // the script would otherwise meet only at its next wait; the request is
    // then gone from the extension. Base: False.
    virtual bool TakeAbortRequest() { return false; }

    // The program's display went away and the run finishes without windows
    // (TRunnableEngine::FinishRunWithoutWindows): from now on the extension
    // touches no window and lets no event of the thread run; what waits for
    // an operator gets no answer. Base: nothing.
    virtual void WindowsGone() {}

    TBasicScriptEngine* GetEngine() const { return m_pBasicScriptEngine; }

protected:
    TBasicScriptEngine* m_pBasicScriptEngine;
};
