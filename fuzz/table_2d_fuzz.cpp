// Two-dimensional table files and host commands: any input is read or
// refused with the table's error, and a command the writer makes of a table
// reads back.

#include "fuzz/fuzz_support.h"
#include "hostlink/table_2d.h"
#include "platform/errors.h"

namespace {
void CommandReadsBack(const TTable2d& table) {
    QString command;
    try {
        command = table.KYROTableCommand(1);
    } catch (const Exception&) {
        return; // the writer refuses what it could not write
    }
    TTable2d back;
    try {
        back.LoadFromKYROCommand(command);
    } catch (const E_Tbl2d& e) {
        // Only the storage limit of the hexadecimal reader may refuse it.
        FUZZ_CHECK(e.Message() == QLatin1String("Please increase this program's storeage"));
        return;
    }
    FUZZ_CHECK(back.TCount() == table.TCount() && back.BCount() == table.BCount());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetTable2dBuild(TTable2dBuild::GasMonitor);
    try {
        TTable2d table;
        table.LoadFromStringList(fuzz_support::Lines(data, size));
        (void)table.WriteToStringList();
        CommandReadsBack(table);
    } catch (const Exception&) {
    }
    try {
        TTable2d table;
        table.LoadFromKYROCommand(fuzz_support::Latin1(data, size));
        CommandReadsBack(table);
    } catch (const Exception&) {
    }
    return 0;
}
