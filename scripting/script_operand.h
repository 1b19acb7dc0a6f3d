#pragma once
// Operands of script instructions and the data-access interface through
// which the expression evaluator and the extensions reach script variables.

#include "scripting/script_value.h"

#include <memory>

class TCompiledExpression;

enum TOperandType : quint8 {
    otNumber = 0,
    otString = 1,
    otReference = 2,     // global data address
    otIndirect = 3,      // element BX of a global's list text (store only)
    otExpression = 4,    // compiled expression, evaluated at each read
    otLabel = 5,         // label index
    otLocal = 6,         // offset from the frame base
    otLocalIndirect = 7, // element BX of a frame slot's list text (store only)
    otParameter = 8,     // parameter number of the current frame
    otRegister = 9,      // 0 = AX, 1 = BX
    otUndefined = 10,
};

struct TOperand {
    TScriptValue Value;
    TOperandType OType = otNumber;
    // For otExpression: the compiled form, so a read never parses text again.
    // Value then holds the expression's internal text.
    std::shared_ptr<const TCompiledExpression> Expression;

    TOperand() = default;
    TOperand(const TScriptValue& value, TOperandType type) : Value(value), OType(type) {}
};

// Data access of a script engine (variables by name and by operand).
class IScriptData {
public:
    virtual ~IScriptData() = default;
    virtual TScriptValue GetDataValue(const TOperand& operand) = 0;
    virtual void SetDataValue(const TOperand& operand, const TScriptValue& value) = 0;
    virtual TOperand GetData(const QString& name) = 0;
};

// Events of a running script: the engine's own and those of its extensions.
class IMonitor {
public:
    virtual ~IMonitor() = default;
    virtual TScriptValue QueryEvent(int theEvent) = 0;
    virtual void SetEventToWaitFor(int event) = 0;
    virtual int GetEventToWaitFor() = 0;
};
