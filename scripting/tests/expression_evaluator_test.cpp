/*
 * Tests the expression compiler and evaluator against a fake data source. It covers a table of
 * expressions with their values as text, a table of inputs with the class and message of the error
 * each raises, re-evaluation of one compiled form after a variable changes, an unknown function
 * code in the internal text, the length limit, and the range of rand. TFakeData serves both
 * stages: GetData binds a name to an operand when compiling, and GetDataValue reads that operand
 * at each evaluation.
 */
#include "platform/errors.h"
#include "scripting/expression_evaluator.h"
#include "scripting/script_errors.h"

#include <QMap>
#include <gtest/gtest.h>

namespace {

// Globals a, s, t, u by address; one frame slot "p" at offset -3; Answer.
class TFakeData : public IScriptData {
public:
    // Index 0 holds a comma list, which a[i] and count(a) read. s and u hold equal texts, and t
    // holds a different one.
    TFakeData() {
        globals = {TScriptValue("3,x,5"), TScriptValue("abc"), TScriptValue("abd"), TScriptValue("abc")};
        names = {{"a", 0}, {"s", 1}, {"t", 2}, {"u", 3}};
    }
    // Each read is counted. Any register reads as 42. Of the frame slots only offset -3 holds a
    // value, 11; the others read empty.
    TScriptValue GetDataValue(const TOperand& o) override {
        ++reads;
        if (o.OType == otReference)
            return globals.at(int(o.Value.AsInteger()));
        if (o.OType == otLocal)
            return o.Value.AsInteger() == -3 ? TScriptValue(qint64(11)) : TScriptValue();
        if (o.OType == otRegister)
            return TScriptValue(qint64(42));
        return TScriptValue();
    }
    void SetDataValue(const TOperand&, const TScriptValue&) override {}
    // Answer, p and lbl are fixed bindings, and lbl binds as a label, a kind an expression may not
    // read. Any other unknown name raises EWizScriptNotAReference. That is how Sin(0) fails: Sin
    // is not among the lower-case function names, so it is looked up as a variable.
    TOperand GetData(const QString& name) override {
        if (name == QLatin1String("Answer"))
            return TOperand(TScriptValue(qint64(0)), otRegister);
        if (name == QLatin1String("p"))
            return TOperand(TScriptValue(qint64(-3)), otLocal);
        if (name == QLatin1String("lbl"))
            return TOperand(TScriptValue(qint64(0)), otLabel);
        if (!names.contains(name))
            throw EWizScriptNotAReference(QStringLiteral("Undefined variable %1").arg(name));
        return TOperand(TScriptValue(qint64(names.value(name))), otReference);
    }
    std::vector<TScriptValue> globals;
    QMap<QString, int> names;
    int reads = 0;
};

TScriptValue Eval(const QString& text, IScriptData& data) { return CompileExpression(text, data)->Evaluate(data); }

// Answers the first raised Exception as its class name, a colon and its message, or <no error>
// when nothing is raised.
QString ErrorOf(const QString& text, IScriptData& data) {
    try {
        Eval(text, data);
    } catch (const Exception& e) {
        return e.ClassName() + QStringLiteral(": ") + e.Message();
    }
    return QStringLiteral("<no error>");
}

TEST(ExpressionEvaluator, Values) {
    TFakeData data;
    const struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"(1+2)*(3+4)", "21"},
        {"2 ^ 3 ^ 2", "64"}, // left to right: (2^3)^2
        {"2 * -3", "-3"},    // 2 * 0 - 3
        {"2 ^ -1", "0"},     // 2 ^ 0 - 1
        {"2 ^ (-1)", "0.5"},
        {"-2 ^ 2", "-4"},
        {"10 - 2 - 3", "5"},
        {"1e3", "1000"},
        {"1.5e-3 * 2", "0.003"},
        {"0.25 + 0.5", "0.75"},
        {"7 / 2", "3.5"},
        {"round(2.5)", "2"},
        {"round(3.5)", "4"},
        {"0 ^ 0", "1"},
        {"(0-2) ^ 3", "-8"},
        {"(0-2) ^ (0-2)", "0.25"},
        {"1 < 2 + 3", "1"},
        {"3 >= 4", "0"},
        {"3 <= 3", "1"},
        {"!0", "1"},
        {"!5", "0"},
        {"++2", "3"},
        {"--2", "1"},
        {"5 & 3", "1"},
        {"5 | 3", "7"},
        {"1 && 0", "0"},
        {"1 || 0", "1"},
        {"3 \\ 2", "0"},
        {"a[0]", "3"},
        {"a[1]", "x"},
        {"a[0] + 1", "4"},
        {"count(a)", "3"},
        {"length(s)", "3"},
        {"s = u", "1"}, // two texts compare as texts
        {"s == t", "0"},
        {"s != t", "1"},
        {"p + 1", "12"}, // frame slot at offset -3
        {"Answer * 2", "84"},
        {"abs(0-3)", "3"},
        {"sqrt(16)", "4"},
        {"log10(1000)", "3"},
        {"ln(exp(2))", "2"},
        {"arccos(0-0.5)", "-1.0471975511966"},
        {"sinh(0)", "0"},
        {"cosh(0)", "1"},
        {"tanh(0)", "0"},
        {"sin(0) + cos(0)", "1"},
        {"arctan(1) * 4", "3.14159265358979"},
        {"tan(0)", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        // AsText prints floating values with a decimal point and up to 15 significant digits, so
        // expected values such as 0.003 and 3.14159265358979 are exact strings.
        EXPECT_EQ(Eval(QString::fromUtf8(c.expression), data).AsText(), QString::fromUtf8(c.value));
    }
    // Element reads give numbers where the item reads as one.
    EXPECT_TRUE(Eval(QStringLiteral("a[0]"), data).IsFloating());
    // a[0] comes back floating, not integer, yet its text is 3. a[1] holds x, which reads as no
    // number, so it stays text.
    EXPECT_TRUE(Eval(QStringLiteral("a[1]"), data).IsText());
}

// Errors from compiling and from evaluating are both caught and compared. Upper-case E is not an
// exponent letter, as 1E3 shows, while 1e3 in Values is. s + 1 fails because Add joins only two
// texts and otherwise reads the text as a number.
TEST(ExpressionEvaluator, Errors) {
    TFakeData data;
    const struct {
        const char* expression;
        const char* error;
    } cases[] = {
        {"", "EEvalExprError: Null expression"},
        {"   ", "EEvalExprError: Null expression"},
        {"+3", "EEvalExprError: Null AnsiString"},
        {"1E3", "EEvalExprError: Invalid number syntax: 1E3"},
        {"1.2.3", "EEvalExprError: Invalid number syntax: 1.2.3"},
        {"(1+2", "EWizScriptCompileError: Unmatched parentheses in (1+2"},
        {"1+2)", "EWizScriptCompileError: Unmatched parentheses in 1+2)"},
        {"7 / 0", "EEvalExprError: Divide by zero attempted"},
        {"(0-8) ^ (1/3)", "EEvalExprError: Undefined exponentiation 0^0.33"},
        {"0 ^ (0-1)", "EZeroDivide: Floating point division by zero"},
        {"a[3]", "EWizScriptRunError: Invalid index in array: 3"},
        {"a[0-1]", "EWizScriptRunError: Invalid index in array: -1"},
        {"a[s]", "EWizScriptRunError: Invalid index in array: abc"},
        {"count", "EWizScriptCompileError: unexpected end of line while looking for arguments to function count"},
        {"count + 1", "EWizScriptCompileError: missing argument to function count"},
        {"Sin(0)", "EWizScriptNotAReference: Undefined variable Sin"},
        {"lbl + 1", "EEvalExprError: Internal error: Not a reference in expression (lbl)"},
        {"ln(0)", "EEvalExprError: Natural logaritm argument non-positive (0.00)"},
        {"log10(0-1)", "EEvalExprError: Common logaritm argument non-positive (-1.00)"},
        {"sqrt(0-4)", "EEvalExprError: Square root argument negative (-4.00)"},
        {"exp(81)", "EEvalExprError: Exponential function argument too large (81.00)"},
        {"sinh(81)", "EEvalExprError: Hiperbolic sine argument too large (81.00)"},
        {"cosh(81)", "EEvalExprError: Hiperbolic cosine argument too large (81.00)"},
        {"tanh(81)", "EEvalExprError: Hiperbolic tangent argument too large (81.00)"},
        {"arcsin(1)", "EZeroDivide: Floating point division by zero"},
        {"s + 1", "EConvertError: 'abc' is not a valid floating point value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(ErrorOf(QString::fromUtf8(c.expression), data), QString::fromUtf8(c.error));
    }
}

TEST(ExpressionEvaluator, CompilesOnceAndReadsVariablesAtEachEvaluation) {
    TFakeData data;
    const auto compiled = CompileExpression(QStringLiteral("a[2] * 2 + p"), data);
    // a[2] is 5 and p reads 11, so 5 * 2 + 11 = 21. After the list becomes 1,2,7, the same
    // compiled form reads 7 and gives 25, so globals are read at evaluation rather than bound as
    // values.
    EXPECT_EQ(compiled->Evaluate(data).AsText(), QStringLiteral("21"));
    data.globals[0] = TScriptValue("1,2,7");
    EXPECT_EQ(compiled->Evaluate(data).AsText(), QStringLiteral("25"));
    // The internal text evaluates the same as the compiled form (debugger watches).
    EXPECT_EQ(EvaluateExpression(compiled->Text(), data).AsText(), QStringLiteral("25"));
}

TEST(ExpressionEvaluator, UnknownFunctionCodeFails) {
    TFakeData data;
    try {
        // Builds the internal call form by hand: code 20, the call character and a parenthesised
        // argument. 20 lies past the function codes 1 to 18 and short of the variable codes 97 to
        // 99.
        EvaluateExpression(QStringLiteral("20") + QChar(0x83) + QStringLiteral("(1)"), data);
        FAIL() << "no error";
    } catch (const EEvalExprError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Internal error: Unknown function code 20"));
    }
}

TEST(ExpressionEvaluator, ExpressionLongerThanTheBufferDoesNotCompile) {
    TFakeData data;
    QString longSum = QStringLiteral("1");
    // Grows 1+1+... two characters at a time until it is just past the buffer size.
    while (longSum.size() <= kExpressionBufferSize)
        longSum += QStringLiteral("+1");
    EXPECT_THROW(CompileExpression(longSum, data), EWizScriptCompileError);
    // Binding names grows the text: a short expression of many names can outgrow it too.
    QString names = QStringLiteral("s");
    // The loop stops at 81 characters, which is 41 names and 40 pluses. In the rewrite's form each
    // s becomes 99, the call character and (1), six characters, so the text grows to 286.
    while (names.size() < 80)
        names += QStringLiteral("+s");
    EXPECT_THROW(CompileExpression(names, data), EWizScriptCompileError);
    // A text one character under the limit only has to compile; it is not evaluated.
    EXPECT_NO_THROW(CompileExpression(longSum.left(kExpressionBufferSize - 1), data));
}

TEST(ExpressionEvaluator, RandomStaysInRange) {
    TFakeData data;
    const auto dice = CompileExpression(QStringLiteral("rand(6)"), data);
    const auto unit = CompileExpression(QStringLiteral("rand(0)"), data);
    // Each of 200 draws must lie in range: rand(6) from 0 to 5, and rand(0) in [0, 1).
    for (int i = 0; i < 200; ++i) {
        const qint64 d = dice->Evaluate(data).AsInteger();
        EXPECT_GE(d, 0);
        EXPECT_LE(d, 5);
        const double u = unit->Evaluate(data).AsFloat();
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
    }
}

} // namespace
