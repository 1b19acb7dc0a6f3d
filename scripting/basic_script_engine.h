#pragma once
// The machine of the wizard script engine: an accumulator machine with 35
// basic instructions (script_instructions.h) that runs a compiled program
// (script_program.h). Instructions 35 and up belong to linked extensions.
// The engine owns the compiler that fills its program.
//
// Its code: basic_script_engine.cpp (creation, compile, events and time-out,
// the error log, the answers without extensions), script_operand_access.cpp
// (reading and writing operands), script_run_loop.cpp (the stack, the decoded
// program and the run loop).

#include "platform/atomic_file.h"
#include "scripting/expression_evaluator.h"
#include "scripting/script_compiler.h"
#include "scripting/script_error_prompt.h"
#include "scripting/script_instructions.h"
#include "scripting/script_numbers.h"
#include "scripting/script_operand.h"
#include "scripting/script_program.h"
#include "scripting/script_value.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

// The abort. A run aborts once: the abort event (2) it resumes with, an
// abort request (RequestAbort, Abort chosen after a run-time error) or an
// extension's abort (EWizScriptAbort, TakeAbortRequest) sends it to its
// "OnAbort" code. From then on the run is aborting (Aborting()) until it
// ends: the abort code waits as the main code may and goes on with whatever
// event ends its wait, nothing brings the main code back, and the run ends
// aborted when the abort code ends (its End, the end of the code, or its
// first error: logged, never prompted). Meanwhile a further RequestAbort
// changes nothing, an abort from an extension (the operator's Abort again)
// ends the run where the abort code stands, and Terminate ends it at once.

// The first argument of Run: one of these, or the number of the event with
// which a waiting script resumes (the script finds it in Answer).
enum TRunMode : int {
    rmStart = 1,    // starts the script at address 0
    rmAbort = 2,    // continues at the OnAbort label
    rmIdleTask = 9, // runs one idle task up to its Return
};

// Events the engine answers itself from QueryEvent.
inline constexpr int kAbortEvent = 2;   // Terminate, or an abort asked while an idle task ran
inline constexpr int kTimeOutEvent = 6; // the wait time-out has passed

class TBasicScriptEngine;

// The six registers of the machine, saved at a retry point.
class TStateStruct {
public:
    explicit TStateStruct(TBasicScriptEngine* engine = nullptr) : pEngine(engine) {}
    void SaveState() { SaveFrom(*pEngine); }
    // SaveState from an engine at hand (the run loop has it in a register).
    void SaveFrom(const TBasicScriptEngine& engine);
    void RestoreState();
    void CopyState(const TStateStruct& source);

    TScriptValue AX, BX;
    int SignFlag = 0;
    int InstrPtr = 0;
    int StackPtr = 0;
    int BasePtr = 0;
    TBasicScriptEngine* pEngine;
};

class TBasicScriptEngine : public IScriptData, public IMonitor {
public:
    TBasicScriptEngine();
    ~TBasicScriptEngine() override;
    TBasicScriptEngine(const TBasicScriptEngine&) = delete;
    TBasicScriptEngine& operator=(const TBasicScriptEngine&) = delete;

    // IMonitor: kTimeOutEvent after the wait time-out, kAbortEvent after
    // Terminate or an abort asked while an idle task ran, else 0.
    TScriptValue QueryEvent(int event) override;
    void SetEventToWaitFor(int event) override;
    int GetEventToWaitFor() override;
    // IScriptData
    TScriptValue GetDataValue(const TOperand& operand) override;
    void SetDataValue(const TOperand& operand, const TScriptValue& value) override;
    TOperand GetData(const QString& name) override;

    // Ends the run at once, on its abort path without its abort code: at the
    // next poll of a waiting script, the next pause of a computing one; an
    // error prompt on screen is withdrawn.
    virtual void Terminate();
    virtual void RunIdleTasks();
    // Mode: a TRunMode, or the event to resume with. Answers True while the script waits.
    virtual bool Run(int mode);
    virtual void CompileFile(const QString& fileName, bool nested);
    virtual int ParseExtendedInstruction(const QString& word);
    virtual TScriptValue ExecuteExtendedInstruction(int instruction, int numParameters);
    virtual int NumBasicInstructions();
    virtual QString BasicInstructionString(int number);
    virtual void CompileLine(const QString& line);
    // Compiles a script held in memory as if it were the file `fileName`.
    void CompileText(const QString& fileName, const QString& text);
    virtual void EndCompile();
    virtual void BeginCompile();

    TScriptValue GetParameter(int i);
    void SetParameter(int i, const TScriptValue& value);
    // Time-out in days (seconds / 86400); negative disarms.
    void SetWaitTimeOut(double days);
    int GetAddressAtLine(const QString& fileName, int line) const { return m_Program.GetAddressAtLine(fileName, line); }
    void SetCommandLine(const QString& text);
    void WriteToErrorLog(const QString& text);
    // Empties program and registers; linked extensions stay linked.
    void ResetEngine();

    // The compiled program (the debugger lists it, sets its breakpoints by it).
    const TScriptProgram& Program() const { return m_Program; }

    // The prompt asked after a run-time error (not owned); without one the
    // engine creates one from the process-wide factory at its first error.
    void SetErrorPrompt(IScriptErrorPrompt* prompt) { m_pErrorPrompt = prompt; }
    // Told every run-time error the error log keeps, in the prompt's words
    // ("Runtime script error : " and the error's text), as it is logged:
    // those the prompt is asked about, and those nobody is asked about (an
    // error in the abort code, which ends the run; one in an idle task,
    // which ends the task). For a caller whose prompt nobody sees; empty:
    // nobody is told.
    void SetRunErrorNotices(std::function<void(const QString&)> notices) { m_RunErrorNotices = std::move(notices); }
    // A run-time error in the prompt's words.
    static QString RunErrorMessage(const QString& text);
    // Whether the last run ended on the abort path (abort request or Abort chosen).
    bool LastRunEndedAborted() const { return m_bEndedOnAbortPath; }
    // From the start of a run (Run with rmStart) until it ends, waits included.
    bool Running() const { return m_bRunning; }
    // Bounds a run (from rmStart, across its waits and idle tasks) to this
    // many steps of the run loop; the step past the bound raises
    // EWizScriptRunError out of Run, past the error prompt and the abort
    // code. 0 (the default) sets no bound. For unattended callers that must
    // not hang on a script that never ends.
    void SetStepLimit(qint64 steps) { m_StepLimit = steps > 0 ? steps : std::numeric_limits<qint64>::max(); }
    // Asks the run to abort, as the operator's Abort does: a waiting script
    // continues at its abort label when it next polls its events (event 2),
    // a computing one at its next pause (ComputingPause), one whose error
    // prompt is on screen as soon as the prompt is withdrawn (answered
    // Abort). A run that aborts already lets its abort code run on:
    // the request does nothing.
    void RequestAbort();
    // From the start of the abort code until the run ends.
    bool Aborting() const { return m_bAborting; }

    // Takes the run over from callers that never go on: the program's display
    // went away while something below this call let the thread's events run
    // (a wait, a computing pause, an instruction's question, the error
    // prompt), and going back there would end the process. Every Run, wait
    // and idle task under way below counts as left. A run in its main code
    // aborts: its abort code starts at its label with 2 in Answer, and
    // nothing of the main code goes on. A run in its abort code goes on where
    // it stands: a wait waits on; an extension's instruction under way counts
    // as done, answering 0 (a question answered none), and the code goes on
    // after it; a computation goes on at its next step; an idle task under
    // way is dropped as after its error, and the wait it ran in goes on.
    // Answers True while the script waits, as Run does (the caller polls and
    // resumes with Run), False once the run has ended.
    bool TakeOverRun();

    // A computing script pauses after this many steps of the run loop.
    static constexpr qint64 kStepsPerPause = 4096;

    // Registers and memory (read by the debugger, the extensions and the tests).
    TScriptValue AX, BX;
    int SignFlag = 0;
    int InstrPtr = 0, StackPtr = 0, BasePtr = 0;
    std::array<TScriptValue, kDataSlots> Data;
    std::array<TScriptValue, kStackSlots> stack;
    int EventToWaitFor = 0;
    std::vector<int> IdleTasks;
    TStateStruct RetryStruct;

protected:
    // Ends the error log's open stretch (the next line opens it again).
    void CloseErrorLog();
    // Called while the script computes, every kStepsPerPause steps, between
    // two steps: a place to let the thread's events run and to notice an
    // abort asked meanwhile (RequestAbort, Terminate). Base: nothing.
    virtual void ComputingPause() {}
    // An extension's window was asked to abort (TakeAbortRequest): the main
    // code aborts, the abort code ends where it stands.
    void AbortFromExtension() { m_bAbortRequested = true; }
    // Called as the abort code starts: abort requests still pending belong to
    // the abort that starts it. Base: nothing.
    virtual void DropPendingAbortRequests() {}
    // Set once an extension is linked: the compiler then asks
    // ParseExtendedInstruction for words it does not know.
    bool Extended = false;
    bool m_Terminating = false;

private:
    // A value in memory as a step finds it: at Base itself (Mask 0, Index
    // 0), or in the frame slot BasePtr + Index counted from the stack's first
    // slot at Base (Mask -1), so one address computation serves both. Limit:
    // the slot number must lie below it (1 for a value at Base itself; a
    // frame slot is read below the guard slot).
    struct TPlace {
        const TScriptValue* Base = nullptr;
        int Mask = 0;
        int Index = 0;
        unsigned Limit = 1;
    };
    // The program as the run loop executes it: one entry per address, its
    // operand decoded and its label resolved, and one past the end that
    // raises "Code inaccessible". Each basic instruction has one body in the
    // run loop, run by the entry of its address. Where the compiler emits a
    // fixed sequence (Load/Store, the test of a condition, the call and
    // return sequences, a Local declaration's pushes), the entry at its
    // first address runs the bodies of the whole sequence one after the
    // other without going back to the dispatch. A jump into the middle of
    // such a sequence finds the entry of that address; InstrPtr moves
    // through the sequence as it would step by step, so error texts, retry
    // points and the source line of the current address stay those of the
    // program.
    struct TFastStep {
        const void* Entry = nullptr;                                 // the code of the entry below, in the run loop
        quint8 Code = 0;                                             // the entry run when control reaches this address
        quint8 Read = kGeneral;                                      // where the operand's value comes from
        script_numbers::TNumberOp Operator = script_numbers::noNone; // Read kNumbers
        bool Zero = false;                                           // the operand is the number 0
        int Next = 0;                                                // the address after this one
        int Count = -1;                    // a Pop's number operand decoded; at a run of pushes, their number
        int TargetAddress = -1;            // a jump or call: the label's address, past the NOps there
        const TFastStep* Target = nullptr; // the entry there (the one past the end when outside)
        TPlace Where;                      // Read kInPlace, and a writable operand
        TScriptValue* WriteBase = nullptr; // Where.Base of a writable operand (else WriteOperand)
        const TStep* Step = nullptr;
        // Read kNumbers: the expression (`i + 1`, `n < 2`) computed within
        // the step from two operands, or one (Operator noNone), each in its
        // place (a constant of its own, a global, a register, a frame slot).
        struct TNumberSource {
            TPlace Where;                       // Base null: the constant
            script_numbers::TNumber Constant{}; // a number constant, decoded
        };
        TNumberSource Left, Right;
        static constexpr quint8 kGeneral = 0; // ReadOperand, WriteOperand
        static constexpr quint8 kInPlace = 1; // a constant, a global, a register, a frame slot
        static constexpr quint8 kNumbers = 2;
        static constexpr quint8 kExpression = 3;
    };
    static TPlace FixedPlace(const TScriptValue* value) { return TPlace{value, 0, 0, 1}; }
    TPlace FramePlace(int offset) const { return TPlace{stack.data(), -1, offset, kStackSlots - 1}; }
    void DecodeOperand(const TOperand& operand, TFastStep& f);
    // The memory expressions read directly.
    const TScriptMemory& Memory() const { return m_Memory; }
    [[gnu::noinline]] void ReadSlow(const TFastStep& f, TScriptValue& to);
    [[gnu::noinline]] void WriteSlow(const TFastStep& f, const TScriptValue& value);
    bool MakeNumberForm(const TOperand& operand, TFastStep& f);
    enum class TStop : quint8 { Finished, IdleTaskDone, Extension, StepLimit, Pause };
    // Runs basic instructions from InstrPtr on (the run loop's inner part).
    TStop RunSteps(int mode);
    // Run's loop, from InstrPtr on with the registers as they are.
    bool RunLoop(int mode, bool finished);
    // Builds the entries; `entries` holds the run loop's code of each.
    void BuildFastCode(const void* const* entries);
    void InvalidateFastCode() { m_bFastStale = true; }

    TScriptValue ReadOperand(const TOperand& operand);
    void WriteOperand(const TOperand& operand, const TScriptValue& value);
    int OperandIndex(const TOperand& operand);
    // The stack slot a frame operand names (otLocal and otLocalIndirect:
    // offset from BasePtr; otParameter: parameter number). Reads may reach
    // every slot below the guard slot, writes only slots in use; an element
    // store beyond them is an index out of range.
    qint64 FrameSlot(TOperandType type, qint64 value, bool write, bool elementStore) const;
    void ExchangeOperands(const TOperand& operand, const TOperand& other);
    void PushValue(const TScriptValue& value);
    TScriptValue PopValue();
    void PushFrame(int returnAddress);
    void AddIdleTask(int address);
    void RemoveIdleTask(int address);
    TimedMessageBox::TTMBReturnValues HandleRunError(const QString& text, int& mode);
    // The error's line in the error log (the address it stopped at, ":",
    // the text), and the notice of it.
    void LogRunError(const QString& text);
    // The run goes on at the abort label, aborting from now on.
    void StartAbortCode(int& mode);
    // The end of a run: its last line in the error log, the stack emptied.
    void EndRun();
    void ApplyGlobalInitialValues();
    void ResetState();
    qint64 ClockMs() const;

    TScriptProgram m_Program;
    TScriptCompiler m_Compiler;
    qint64 m_InitialMs = 0;
    qint64 m_WaitTimeOutMs = -1; // armed time-out on the engine clock, -1 = none
    int m_IdleFrameBase = -1;    // frame of the idle task being run
    bool m_bEndedOnAbortPath = false;
    bool m_bRunning = false;
    bool m_bAbortRequested = false; // RequestAbort, or an abort met while an idle task ran
    bool m_bAborting = false;       // the run is in its abort code
    // Run calls under way (an idle task's too). A frame counts itself off
    // only when no takeover (TakeOverRun) left it meanwhile.
    int m_RunDepth = 0;
    unsigned m_Takeovers = 0;
    // The extension's instruction under way in Run: where the run goes on
    // past it when it is cut off, as after an Ignore of its error.
    struct TInstructionUnderWay {
        bool Active = false;
        int Address = 0, Stack = 0, Base = 0;
    } m_Instruction;
    // While an idle task runs: the registers of the waiting script, and its retry point.
    bool m_bInIdleTask = false;
    TStateStruct m_IdleSaved{this}, m_IdleRetrySaved{this};
    IScriptErrorPrompt* m_pErrorPrompt = nullptr;
    IScriptErrorPrompt* m_pShownPrompt = nullptr; // the prompt on screen, while it is
    std::unique_ptr<IScriptErrorPrompt> m_pOwnPrompt;
    std::function<void(const QString&)> m_RunErrorNotices;
    platform::RecordAppender m_ErrorLog{QStringLiteral("ErrorLog.txt")}; // open from a run's first line to its end
    void LogStamp();
    qint64 m_StampDay = std::numeric_limits<qint64>::min();
    int m_StampSecond = -1;
    QByteArray m_StampDate, m_StampTime; // UTF-8
    QString m_StampDateFormat, m_StampTimeFormat;
    std::vector<TFastStep> m_FastCode;
    unsigned m_FastSize = 0; // the addresses that run, without the entry past them
    TScriptMemory m_Memory;
    bool m_bFastStale = true;
    qint64 m_StepLimit = std::numeric_limits<qint64>::max();
    qint64 m_StepsRun = 0;                 // since the last rmStart
    qint64 m_PauseAtStep = kStepsPerPause; // the count at which the run pauses next
};

// Inline: the run loop saves the registers after every call of a function.
inline void TStateStruct::SaveFrom(const TBasicScriptEngine& engine) {
    // One register at a time: the machine has just written them one by one,
    // and a single wide read of all four would wait for those writes. The
    // values' copies (each with its test for a text) keep the four stores
    // apart, so they are not gathered into one wide store either.
    auto one = [](int value) {
        asm("" : "+r"(value));
        return value;
    };
    SignFlag = one(engine.SignFlag);
    InstrPtr = one(engine.InstrPtr);
    AX = engine.AX;
    StackPtr = one(engine.StackPtr);
    BasePtr = one(engine.BasePtr);
    BX = engine.BX;
}
