#pragma once
// The wizard script engine: a one-pass line compiler for the script
// language and the accumulator machine with 35 basic instructions that runs
// the compiled list. Instructions 35 and up belong to linked extensions.

#include "scripting/expression_evaluator.h"
#include "scripting/local_variables.h"
#include "scripting/script_error_prompt.h"
#include "scripting/script_operand.h"
#include "scripting/script_value.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

enum TBasicInstruction : int {
    iCompare = 0, iInc, iDec, iSubtract, iAdd, iMult, iDiv, iConcat, iMatch, iLength, iExtract, iLoad, iStore,
    iExchange, iJump, iJumpIfLess, iJumpIfGreater, iJumpIfLessOrEq, iJumpIfGreaterOrEq, iJumpIfZero,
    iJumpIfNotZero, iCall, iCallIfZero, iCallIfNotZero, iOnIdle, iRemoveOnIdle, iWriteToErrorLog, iGetParameter,
    iSetParameter, iSetRetryPoint, iPush, iPop, iReturn, iNOp, iEnd,
};

inline constexpr int kNumBasicInstructions = 35;
inline constexpr int kInstructionEntries = 5001;   // addresses 0..4999 can run
inline constexpr int kRunnableInstructions = 5000;
inline constexpr int kLabelEntries = 5001;
inline constexpr int kDataSlots = 1001;            // global addresses 0..1000
inline constexpr int kStackSlots = 1001;
inline constexpr int kMaxPushed = 1000;
inline constexpr int kBlockLevels = 1001;
inline constexpr int kMaxIncludeDepth = 32;

struct TStep {
    int Instruction = iNOp;
    TOperand Operand;
    int SourceLineNumber = 0;
    int SourceFile = 0;
};

struct TTargetLabel {
    QString Name;
    int value = -1;
    int FirstDefinedAt = 0;
};

class TBasicScriptEngine;

// The six registers of the machine, saved at a retry point.
class TStateStruct {
public:
    explicit TStateStruct(TBasicScriptEngine* engine = nullptr) : pEngine(engine) {}
    void SaveState();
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

    // IMonitor: 6 after the wait time-out, 2 after Terminate or an abort
    // asked while an idle task ran, else 0.
    TScriptValue QueryEvent(int event) override;
    void SetEventToWaitFor(int event) override;
    int GetEventToWaitFor() override;
    // IScriptData
    TScriptValue GetDataValue(const TOperand& operand) override;
    void SetDataValue(const TOperand& operand, const TScriptValue& value) override;
    TOperand GetData(const QString& name) override;

    virtual void Terminate();
    virtual void RunIdleTasks();
    // Mode 1 starts a run, 2 resumes it to abort, 9 runs one idle task, any
    // other number resumes with that event. Answers True while the script waits.
    virtual bool Run(int mode);
    virtual void CompileFile(const QString& fileName, bool nested);
    virtual int ParseExtendedInstruction(const QString& word);
    virtual TScriptValue ExecuteExtendedInstruction(int instruction, int numParameters);
    virtual int NumBasicInstructions();
    virtual QString BasicInstructionString(int number);
    virtual void CompileLine(const QString& line);
    virtual void EndCompile();
    virtual void BeginCompile();

    TScriptValue GetParameter(int i);
    void SetParameter(int i, const TScriptValue& value);
    // Time-out in days (seconds / 86400); negative disarms.
    void SetWaitTimeOut(double days);
    int GetAddressAtLine(const QString& fileName, int line) const;
    void SetCommandLine(const QString& text);
    void WriteToErrorLog(const QString& text);
    void ResetEngine();

    // The prompt asked after a run-time error (not owned); without one the
    // engine creates one from the process-wide factory at its first error.
    void SetErrorPrompt(IScriptErrorPrompt* prompt) { m_pErrorPrompt = prompt; }
    // Whether the last run ended on the abort path (abort request or Abort chosen).
    bool LastRunEndedAborted() const { return m_bEndedOnAbortPath; }

    // Run-time state (read by the debugger and the tests).
    TScriptValue AX, BX;
    int SignFlag = 0;
    int InstrPtr = 0, StackPtr = 0, BasePtr = 0;
    std::vector<TScriptValue> Data;
    std::vector<TScriptValue> stack;
    std::vector<TStep> InstrList;
    std::vector<TTargetLabel> Labels;
    int EventToWaitFor = 0;
    bool m_Terminating = false;
    std::vector<int> IdleTasks;
    TStateStruct RetryStruct;

    // Compile state.
    int LineNumber = 0;
    int FileNumber = 0;
    QStringList FileNames;
    int CodeAddPtr = 0;
    bool InsideFunction = false, InMain = false, ProcessingReturn = false;
    int BraceCounter = 0;
    std::vector<int> BraceType, BraceLabelNumber, EndIfLabel;
    std::vector<int> WhileLabelNumber, ForLabelNumber;   // the two loop stacks
    int InternalLabelCounter = 0;
    int ClosedIfBraceLine = 0;
    int OnAbortLabelIndex = -1;
    TLocalVariables GlobalVariables, LocalVariables, ImportedGlobalVariables;
    bool Extended = false;

    int LabelAddPtr() const { return int(Labels.size()); }
    int FindLabel(const QString& name) const;
    bool DefineLabel(const QString& name, int address);

protected:
    TScriptValue ReadOperand(const TOperand& operand);
    void WriteOperand(const TOperand& operand, const TScriptValue& value);
    int OperandIndex(const TOperand& operand);
    void ExchangeOperands(const TOperand& operand, const TOperand& other);
    void PushValue(const TScriptValue& value);
    TScriptValue PopValue();
    void DropValues(int n);
    void AddIdleTask(int address);
    void RemoveIdleTask(int address);

    // Statement compilers.
    void CompileAssignment(const QString& name, const QString& expression);
    void CompileGlobalInitializer(const QString& name, const QString& text);
    void CompileGlobalImport(const QString& text);
    void CompileLocalDeclaration(const QString& text);
    void CompileReturn(const QString& line);
    void CompileFunction(const QString& text);
    void CompileCall(const QString& text);
    void CompileExtensionCall(const QString& line, int instruction);
    void CompileConcat(const QString& text);
    void CompileMatch(const QString& text);
    void CompileIf(const QString& text);
    void CompileElse(const QString& text);
    void CompileElseIf(const QString& text);
    void CompileWhile(const QString& text);
    void CompileFor(const QString& text);
    void CompileCloseBrace();

private:
    void ExecuteBasic(const TStep& step, int mode, bool& finished, bool& idleTaskDone);
    TimedMessageBox::TTMBReturnValues HandleRunError(const QString& text, int& mode);
    int LabelAddress(const TOperand& operand) const;
    int OnAbortAddress() const;
    void Emit(int instruction, const TOperand& operand);
    void CompileInstructionLine(int instruction, const QString& line, const QString& word);
    void CompileAssignmentLine(const QString& line, qsizetype equalsAt);
    void OpenBlock(int type, bool numbered);
    void CheckBlockBrace(const QString& text, const char* message);
    void CompilePushes(const QStringList& arguments);
    void CompileWriteBacks(const QStringList& arguments);
    QStringList CallArguments(const QString& text, QString* name);
    void ResetState();
    qint64 ClockMs() const;

    QHash<QString, int> m_LabelIndex;
    QStringList m_IncludeStack;
    qint64 m_InitialMs = 0;
    qint64 m_WaitTimeOutMs = -1;        // armed time-out on the engine clock, -1 = none
    int m_IdleFrameBase = -1;           // frame of the idle task being run
    bool m_bEndedOnAbortPath = false;
    bool m_bAbortRequested = false;     // an idle task asked to abort the waiting script
    IScriptErrorPrompt* m_pErrorPrompt = nullptr;
    std::unique_ptr<IScriptErrorPrompt> m_pOwnPrompt;
};

// Name of a basic instruction (0..34), empty for any other number.
QString BasicInstructionName(int number);
