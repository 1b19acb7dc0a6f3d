// Registry hive files: a corrupt hive raises its error, any other reads
// without fault down to its last value.

#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/registry.h"

#include <functional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::WorkFolder();
    fuzz_support::InputFile(data, size, "registry/HKLM.hive");
    try {
        const platform::RegistryStore hive(platform::RegHive::LocalMachine);
        int budget = 10000;
        std::function<void(const QString&)> walk = [&](const QString& key) {
            if (--budget < 0)
                return;
            for (const QString& name : hive.ValueNames(key))
                (void)hive.ReadValue(key, name);
            for (const QString& sub : hive.SubKeys(key))
                walk(key.isEmpty() ? sub : key + QLatin1Char('\\') + sub);
        };
        walk(QString());
    } catch (const ERegistryException&) {
        // Its error; anything else leaves the target and the fuzzer reports it.
    }
    return 0;
}
