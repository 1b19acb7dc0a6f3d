#pragma once
// Infix expressions of the script language. CompileExpression rewrites an
// expression once into the evaluator's internal text (variables by address,
// functions by code) and prepares its evaluation form; EvaluateExpression
// computes it each time an instruction reads it, without parsing text again.
//
// Its code: expression_operators.h/.cpp (the operator and function tables and
// what each operator and function computes), expression_compiler.cpp (the
// text rewritten and its names bound), expression_builder.cpp (the internal
// text parsed into the evaluation form), expression_evaluator.cpp (the
// evaluation).

#include "scripting/script_numbers.h"
#include "scripting/script_operand.h"

#include <QString>
#include <memory>
#include <vector>

// Length of the evaluator's working buffer: an expression (or its internal
// text while being rewritten) longer than this does not compile.
inline constexpr int kExpressionBufferSize = 250;

// Direct view of a machine's memory, so an expression reads variables
// without a call per read. The slow path (an address outside the memory,
// no memory given) goes through IScriptData with its error texts.
struct TScriptMemory {
    const TScriptValue* Data = nullptr;  // global slots, DataSlots of them
    const TScriptValue* Stack = nullptr; // stack slots
    const int* BasePtr = nullptr;        // the frame base, read at each frame slot's read
    qint64 StackReadLimit = 0;           // frame reads reach slots below this
    const TScriptValue* AX = nullptr;
    const TScriptValue* BX = nullptr;
};

class TCompiledExpression {
public:
    // Builds the evaluation form of an internal text. Errors that the text
    // holds (a malformed number, an empty operand) are raised when it is
    // evaluated, as they would be by evaluating the text itself.
    explicit TCompiledExpression(const QString& internalText);

    const QString& Text() const { return m_sText; }
    TScriptValue Evaluate(IScriptData& data) const { return Evaluate(data, nullptr); }
    // With `memory`, variables are read from it directly.
    TScriptValue Evaluate(IScriptData& data, const TScriptMemory* memory) const;
    // The machine's shortcut: evaluates an expression of numbers over
    // `memory` into `result` (which holds no text). Answers false, having
    // changed nothing, when it takes more (a text or empty value, a read
    // through IScriptData, a function, a result that raises): Evaluate then
    // computes it.
    bool TryEvaluateNumbers(const TScriptMemory& memory, TScriptValue& result) const {
        return m_bNumberCode && EvaluateNumbers(memory, result);
    }
    // One operand, or two operands and an operator (`i + 1`, `n < 2`), each
    // a constant, a global, a frame slot or a register: the machine computes
    // such an expression within its own step.
    struct TSimpleOperand {
        enum TSource : quint8 { Constant, Global, Local, Register };
        TSource Source = Constant;
        int Index = 0;      // global address, frame offset (from BasePtr) or register (0 = AX, 1 = BX)
        TScriptValue Value; // Constant
    };
    // False for any other expression; `op` 0 when `left` stands alone.
    bool SimpleForm(TSimpleOperand& left, char16_t& op, TSimpleOperand& right) const;

private:
    friend class TExpressionBuilder; // parses the text into the code below
    enum class TErrorKind : quint8 { NullExpression, NullAnsiString, InvalidNumber, Overflow };
    // Postfix code over a value stack, evaluated left to right as the tree was.
    enum class TOpCode : quint8 {
        Constant,     // push Constants[Argument]
        ReadGlobal,   // push global Argument
        ReadLocal,    // push frame slot BasePtr + Argument
        ReadRegister, // push AX (Argument 0) or BX (1)
        ReadOther,    // push the read of Operands[Index] through IScriptData
        Fail,         // raise error Argument (a TErrorKind) with Texts[Index]
        Call,         // top := function Argument of top
        CallDynamic,  // function code below the top applied to the top
        Binary,       // the two top values combined by Operator
        // The top combined by Operator with a value read in place:
        BinaryConstant, // Constants[Argument]
        BinaryGlobal,   // global Argument
        BinaryLocal,    // frame slot BasePtr + Argument
        BinaryRegister, // AX (Argument 0) or BX (1)
    };
    struct TOp {
        TOpCode Code = TOpCode::Constant;
        char16_t Operator = 0;
        int Argument = 0;
        int Index = 0;
    };

    [[noreturn]] void Raise(const TOp& op) const;
    // Run-side facts of the finished code (after the build).
    void PrepareRun();
    // Evaluates code of number operations over numbers held in `memory`;
    // answers false, having changed nothing, where anything else is met (a
    // text, an empty value, a read through IScriptData, a result that would
    // raise): the general evaluation then computes it afresh.
    bool EvaluateNumbers(const TScriptMemory& memory, TScriptValue& result) const;
    struct TNumberStep;
    // The value a leaf operation names, in place; nullptr when it is read through IScriptData.
    const TScriptValue* LeafValue(const TOp& op, const TScriptMemory* memory) const;

    QString m_sText;
    std::vector<TOp> m_Code;
    std::vector<TScriptValue> m_Constants;
    std::vector<TOperand> m_Operands; // every read's operand, for the slow path
    std::vector<QString> m_Texts;     // error texts
    int m_MaxDepth = 0;
    bool m_bLeafExpression = false; // one leaf, or a leaf combined with a leaf
    // The code as EvaluateNumbers runs it: constants decoded, and one code
    // for each operator with each place its right operand comes from, so an
    // operation is one jump to code made for it.
    enum TNumberCode : quint8 {
        ncPushConstant, // push a value read from Constant, a global, a frame slot, a register
        ncPushGlobal,
        ncPushLocal,
        ncPushRegister,
        // The top combined by an operator (a TNumberOp up to noNot) with such
        // a value, or the value below the top combined with the top:
        // ncCombine + source * kNumberOperators + operator, the sources in
        // the order constant, global, frame slot, register, below.
        ncCombine,
        ncEnd = ncCombine + 5 * (script_numbers::noNot + 1),
    };
    static constexpr int kNumberOperators = script_numbers::noNot + 1;
    struct TNumberStep {
        TNumberCode Code = ncPushConstant;
        int Index = 0; // global address, frame offset, register
        script_numbers::TNumber Constant{};
    };
    std::vector<TNumberStep> m_NumberCode;
    static constexpr int kNumberDepth = 32;
    bool m_bNumberCode = false; // only reads and operators: EvaluateNumbers may take it
};

// Builds the operator and function tables (idempotent; done at start-up).
void InitExpressionTables();

// Rewrites an expression into its compiled form, binding names through the
// data access. Raises EEvalExprError, EWizScriptCompileError or the errors of
// the data access ("Undefined variable %s").
std::shared_ptr<const TCompiledExpression> CompileExpression(QStringView text, IScriptData& data);
// The internal text alone (for display and the debugger).
QString CompileExpressionText(QStringView text, IScriptData& data);

TScriptValue EvaluateExpression(const TCompiledExpression& expression, IScriptData& data);
// Evaluates an internal text (the debugger's watch list compiles and
// evaluates a text in one go).
TScriptValue EvaluateExpression(const QString& compiledText, IScriptData& data);

// Operations of the evaluator on two values, exposed for the interpreter's tests.
TScriptValue ApplyOperator(const TScriptValue& left, const TScriptValue& right, char16_t op);
TScriptValue CallFunction(const TScriptValue& code, const TScriptValue& argument, IScriptData& data);
