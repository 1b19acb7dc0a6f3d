/*
 * Implements the base extension. It knows no instruction words, reads every event as 0, and keeps
 * the event to wait for in its engine rather than in itself.
 */
#include "scripting/script_extension.h"

#include "scripting/basic_script_engine.h"
#include "scripting/script_errors.h"

TNullScriptExtension::TNullScriptExtension(TBasicScriptEngine* pBasicScriptEngine)
    : m_pBasicScriptEngine(pBasicScriptEngine) {}

int TNullScriptExtension::ParseExtInstr(const QString&) { return NOT_AN_INSTRUCTION; }

TScriptValue TNullScriptExtension::ExecuteInstr(int Instruction, int) {
    // END_OF_SCRIPT is the one number this extension accepts, and it answers the empty value.
    if (Instruction == END_OF_SCRIPT)
        return TScriptValue();
    throw EWizScriptNoSuchInstr(QStringLiteral("Invalid instruction %1").arg(Instruction));
}

int TNullScriptExtension::GetNumInstructions() { return 0; }

QString TNullScriptExtension::GetInstructionString(int) { return QStringLiteral("NullExtension"); }

TScriptValue TNullScriptExtension::QueryEvent(int) { return TScriptValue(qint64(0)); }

// Both event-to-wait-for calls forward to the engine, so a subclass that keeps them shares one
// value with its engine.
int TNullScriptExtension::GetEventToWaitFor() { return m_pBasicScriptEngine->GetEventToWaitFor(); }

void TNullScriptExtension::SetEventToWaitFor(int event) { m_pBasicScriptEngine->SetEventToWaitFor(event); }
