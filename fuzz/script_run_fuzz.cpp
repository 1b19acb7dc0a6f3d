// Wizard scripts compiled and run: any text that compiles runs to its end,
// its abort code or the step bound, and the machine never reads or writes
// outside its memory. Run-time errors take the headless answer (Abort);
// a waiting script is resumed with the time-out event.

#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "scripting/runnable_engine.h"
#include "scripting/script_errors.h"

#include <QDir>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString name = fuzz_support::WorkFolder() + QStringLiteral("/fuzz.wiz");
    TRunnableEngine engine;
    engine.LinkExtension(std::make_shared<TNullScriptExtension>(&engine));
    try {
        engine.ReadScriptText(name, fuzz_support::Latin1(data, size));
    } catch (const Exception&) {
        return 0; // the compiler's error
    }
    engine.SetStepLimit(20000);
    engine.SetCommandLine(QStringLiteral("fuzz"));
    // The engine writes its error log into the current folder; libFuzzer
    // still reads its corpus by the paths it was given.
    const QString folder = QDir::currentPath();
    QDir::setCurrent(fuzz_support::WorkFolder());
    // Only the step bound leaves a run: its other errors take the prompt's answer.
    try {
        for (int mode = rmStart; engine.Run(mode);)
            mode = kTimeOutEvent;
    } catch (const EWizScriptRunError& e) {
        FUZZ_CHECK(e.Message().startsWith(QLatin1String("Step limit of 20000 reached")));
    }
    QDir::setCurrent(folder);
    return 0;
}
