// Wizard scripts: any text compiles into a program or is refused with the
// compiler's error. (Includes are looked up beside the input's name, in the
// fuzzer's own work folder.)

#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "scripting/runnable_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString name = fuzz_support::WorkFolder() + QStringLiteral("/fuzz.wiz");
    try {
        TRunnableEngine engine;
        engine.ReadScriptText(name, fuzz_support::Latin1(data, size));
    } catch (const Exception&) {
        // The compiler's error; anything else leaves the target and the fuzzer reports it.
    }
    return 0;
}
