// Wizard scripts: any text compiles into a program or is refused with the
// compiler's error. (Includes are looked up beside the input's name, in the
// fuzzer's own work folder.)

#include "fuzz/fuzz_support.h"
#include "scripting/runnable_engine.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString name = fuzz_support::WorkFolder() + QStringLiteral("/fuzz.wiz");
    try {
        TRunnableEngine engine;
        engine.ReadScriptText(name, fuzz_support::Latin1(data, size));
    } catch (const std::exception&) {
    }
    return 0;
}
