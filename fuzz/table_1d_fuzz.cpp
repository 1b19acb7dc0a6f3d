// One-dimensional table files and the host table string: any input is read
// or refused with the table's error.

#include "fuzz/fuzz_support.h"
#include "hostlink/linearization_table.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        TLinearizationTable table;
        table.ReadFromStringList(fuzz_support::Lines(data, size));
        QStringList lines;
        table.WriteToStringList(lines);
        (void)table.TableToString();
    } catch (const std::exception&) {
    }
    try {
        TLinearizationTable table;
        table.StringToTable(fuzz_support::Latin1(data, size));
    } catch (const std::exception&) {
    }
    return 0;
}
