#pragma once
// A script engine that runs without windows: extensions handed to it in
// code, the wait loop of a wizard run on the process clock. Tests and the
// benchmark run scripts through it.

#include "scripting/basic_script_engine.h"
#include "scripting/script_extension.h"

#include <functional>
#include <memory>
#include <vector>

class TScriptRunner : public TBasicScriptEngine {
public:
    TScriptRunner() = default;
    ~TScriptRunner() override;

    // Links an extension: its instructions are numbered after those linked before.
    void LinkExtension(std::shared_ptr<TNullScriptExtension> extension);
    int NumExtensions() const { return int(m_Extensions.size()); }

    int ParseExtendedInstruction(const QString& word) override;
    TScriptValue ExecuteExtendedInstruction(int instruction, int numParameters) override;
    int NumBasicInstructions() override;
    QString BasicInstructionString(int number) override;
    TScriptValue QueryEvent(int theEvent) override;

    // Resets the engine and compiles the script file.
    void ReadScript(const QString& scriptFileName);
    // Compiles a script given as text (written to a temporary file first).
    void ReadScriptText(const QString& text);
    // Runs the script to its end: while it waits, idle tasks run and the
    // extensions are polled every 250 ms of the process clock.
    void RunScript(const QString& commandLine);

    // Called between polls while the script waits (a program with windows
    // processes its events here).
    std::function<void()> OnPoll;

    bool m_bAborted = false;
    int m_LastResume = 0;

private:
    std::vector<std::shared_ptr<TNullScriptExtension>> m_Extensions;
};
