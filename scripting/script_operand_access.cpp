// The machine's operands: a step's operand read and written where it names
// (a global, a frame slot, a register, an element of a list text), with the
// errors of a reference that names nothing, and the engine's answers to
// IScriptData and to the extensions' parameters.

#include "scripting/basic_script_engine.h"

#include "platform/list_text.h"
#include "scripting/script_errors.h"

#include <algorithm>

// Gives the global data slot named by a reference or indirect operand; any other kind raises
// EWizScriptNotAReference.
int TBasicScriptEngine::OperandIndex(const TOperand& operand) {
    if (operand.OType != otReference && operand.OType != otIndirect)
        throw EWizScriptNotAReference(QStringLiteral("Not a reference: %1").arg(operand.Value.AsText()));
    int a;
    try {
        // Clamping to -1..kDataSlots keeps the int cast from wrapping: 2^40 becomes 1001 and fails
        // the range test below. If AsInteger raises, the error is reported as an invalid index.
        a = int(std::clamp<qint64>(operand.Value.AsInteger(), -1, kDataSlots));
    } catch (const Exception&) {
        throw EWizScriptRunError(QStringLiteral("Invalid index: %1").arg(operand.Value.AsText()));
    }
    if (a < 0 || a >= kDataSlots)
        throw EWizScriptRunError(QStringLiteral("Index out of range: %1").arg(operand.Value.AsText()));
    return a;
}

// Maps a local offset or parameter number to a stack index. Parameters lie below the saved base
// and return address, so parameter 0 is BasePtr - 3 and parameter 2 is BasePtr - 5; locals count
// up from BasePtr. A write must land below StackPtr, while a read may reach up to index
// kStackSlots - 2.
qint64 TBasicScriptEngine::FrameSlot(TOperandType type, qint64 value, bool write, bool elementStore) const {
    qint64 slot;
    if (type == otParameter) {
        if (value < 0)
            throw EWizScriptRunError(QStringLiteral("Attempt to access restricted stack area"));
        slot = BasePtr - value - 3;
    } else {
        // -1 and -2 are the saved base and the return address of the frame.
        if (value == -1 || value == -2)
            throw EWizScriptRunError(QStringLiteral("Attempt to access restricted stack area"));
        slot = BasePtr + value;
    }
    // elementStore changes only the message, so a bad element store reports an index error, as a
    // global element store does.
    if (slot < 0 || slot >= (write ? qint64(StackPtr) : qint64(kStackSlots - 1))) [[unlikely]]
        throw EWizScriptRunError(elementStore ? QStringLiteral("Index out of range: %1").arg(value)
                                              : QStringLiteral("Attempt to access beyond valid stack"));
    return slot;
}

// Indirect kinds, being store-only, read as the empty value, and so does otUndefined.
TScriptValue TBasicScriptEngine::ReadOperand(const TOperand& operand) {
    switch (operand.OType) {
    case otNumber:
    case otString: return operand.Value;
    case otReference: return Data[size_t(OperandIndex(operand))];
    case otExpression:
        // The compiled form avoids parsing; without it, the expression text is parsed and
        // evaluated on every read.
        if (operand.Expression) {
            return operand.Expression->Evaluate(*this, &Memory());
        }
        return EvaluateExpression(operand.Value.AsText(), *this);
    // A label reads as the instruction address it marks.
    case otLabel: return TScriptValue(qint64(m_Program.LabelAddress(operand.Value.AsInteger())));
    case otLocal:
    case otParameter: return stack[size_t(FrameSlot(operand.OType, operand.Value.AsInteger(), false, false))];
    case otRegister: {
        const qint64 r = operand.Value.AsInteger();
        if (r == 0)
            return AX;
        if (r == 1)
            return BX;
        throw EWizScriptRunError(QStringLiteral("Invalid reference to register %1").arg(r));
    }
    default: break;
    }
    return TScriptValue();
}

void TBasicScriptEngine::WriteOperand(const TOperand& operand, const TScriptValue& value) {
    switch (operand.OType) {
    case otReference: Data[size_t(OperandIndex(operand))] = value; return;
    case otLocal:
    case otParameter: stack[size_t(FrameSlot(operand.OType, operand.Value.AsInteger(), true, false))] = value; return;
    case otIndirect:
    case otLocalIndirect: {
        qint64 index;
        try {
            // BX is converted first, so an unusable index raises before the target slot is looked
            // up.
            index = BX.AsInteger();
        } catch (const Exception&) {
            throw EWizScriptRunError(QStringLiteral("Invalid index in array: %1").arg(BX.AsText()));
        }
        // A local element store is checked as an otLocal write, so the StackPtr limit applies to
        // it.
        TScriptValue& slot = operand.OType == otIndirect
                                 ? Data[size_t(OperandIndex(operand))]
                                 : stack[size_t(FrameSlot(otLocal, operand.Value.AsInteger(), true, true))];
        // The slot's text is split into a list, one item is replaced, and the list is written
        // back. Storing into BX = 1 of a three-item list changes only its second item; an index
        // past the end raises rather than growing the list.
        QStringList items = platform::ReadListText(slot.AsText());
        if (index < 0 || index >= items.size())
            throw EWizScriptRunError(QStringLiteral("Index out of range in array: %1").arg(index));
        items[int(index)] = value.AsText();
        slot = TScriptValue(platform::WriteListText(items));
        return;
    }
    case otRegister: {
        const qint64 r = operand.Value.AsInteger();
        if (r == 0)
            AX = value;
        else if (r == 1)
            BX = value;
        else
            throw EWizScriptRunError(QStringLiteral("Invalid assignment to register %1").arg(r));
        return;
    }
    default: break;
    }
    // Numbers, strings, expressions, labels and undefined operands land here: they cannot be
    // written.
    throw EWizScriptNotAReference(QStringLiteral("%1 is not a valid reference").arg(operand.Value.AsText()));
}

// Both values are read before anything is written, so each operand receives the other's old value.
void TBasicScriptEngine::ExchangeOperands(const TOperand& operand, const TOperand& other) {
    const TScriptValue first = ReadOperand(operand);
    try {
        const TScriptValue second = ReadOperand(other);
        WriteOperand(operand, second);
    } catch (const EWizScriptNotAReference&) {
        // A value that cannot be written still goes to the other operand.
    }
    WriteOperand(other, first);
}

// The IScriptData calls go straight to the operand reader and writer, so extensions meet the same
// checks and errors as the machine's own steps.
TScriptValue TBasicScriptEngine::GetDataValue(const TOperand& operand) { return ReadOperand(operand); }
void TBasicScriptEngine::SetDataValue(const TOperand& operand, const TScriptValue& value) {
    WriteOperand(operand, value);
}

// Names resolve as the compiler left its scope: after a compile, the globals.
TOperand TBasicScriptEngine::GetData(const QString& name) { return m_Compiler.GetData(name); }

// Reads parameter i of the current frame with the same bounds checks as a script's parameter read.
TScriptValue TBasicScriptEngine::GetParameter(int i) {
    return ReadOperand(TOperand(TScriptValue(qint64(i)), otParameter));
}

void TBasicScriptEngine::SetParameter(int i, const TScriptValue& value) {
    WriteOperand(TOperand(TScriptValue(qint64(i)), otParameter), value);
}
