// Expressions of the script language: any text compiles or is refused with
// a script error, and what compiles evaluates or raises one.

#include "fuzz/fuzz_support.h"
#include "scripting/expression_evaluator.h"
#include "scripting/script_errors.h"

#include <vector>

namespace {

// Three globals a, b, s; any other name is undefined.
class TFuzzData : public IScriptData {
public:
    TScriptValue GetDataValue(const TOperand& operand) override {
        if (operand.OType != otReference)
            return TScriptValue();
        const qint64 address = operand.Value.AsInteger();
        return address >= 0 && address < qint64(m_Globals.size()) ? m_Globals[std::size_t(address)] : TScriptValue();
    }
    void SetDataValue(const TOperand&, const TScriptValue&) override {}
    TOperand GetData(const QString& name) override {
        static const char* const kNames[] = {"a", "b", "s"};
        for (int i = 0; i < 3; ++i)
            if (name == QLatin1String(kNames[i]))
                return TOperand(TScriptValue(qint64(i)), otReference);
        throw EWizScriptRunError(QStringLiteral("Unknown global variable: %1").arg(name));
    }

private:
    std::vector<TScriptValue> m_Globals{TScriptValue(qint64(3)), TScriptValue(2.5), TScriptValue("1,x,2")};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TFuzzData vars;
    try {
        const auto compiled = CompileExpression(fuzz_support::Latin1(data, size), vars);
        (void)compiled->Evaluate(vars);
    } catch (const Exception&) {
        // A script error, or a failed floating-point operation; anything else
        // leaves the target and the fuzzer reports it.
    }
    return 0;
}
