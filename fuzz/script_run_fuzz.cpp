// Wizard scripts compiled and run: any text that compiles runs to its end,
// its abort code or the step bound, and the machine never reads or writes
// outside its memory. Run-time errors take the headless answer (Abort);
// a waiting script is resumed with the time-out event.

#include "fuzz/fuzz_support.h"
#include "scripting/runnable_engine.h"

#include <QDir>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString name = fuzz_support::WorkFolder() + QStringLiteral("/fuzz.wiz");
    TRunnableEngine engine;
    engine.LinkExtension(std::make_shared<TNullScriptExtension>(&engine));
    try {
        engine.ReadScriptText(name, fuzz_support::Latin1(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    engine.SetStepLimit(20000);
    engine.SetCommandLine(QStringLiteral("fuzz"));
    // The engine writes its error log into the current folder; libFuzzer
    // still reads its corpus by the paths it was given.
    const QString folder = QDir::currentPath();
    QDir::setCurrent(fuzz_support::WorkFolder());
    try {
        for (int mode = rmStart; engine.Run(mode);)
            mode = kTimeOutEvent;
    } catch (const std::exception&) {
    }
    QDir::setCurrent(folder);
    return 0;
}
