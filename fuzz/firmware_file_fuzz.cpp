// Firmware files: the scan, the information keys and a chip image of any
// file stay inside their buffers.

#include "flashtool/firmware_file.h"
#include "fuzz/fuzz_support.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = fuzz_support::InputFile(data, size, "fuzz.bxf");
    std::ostringstream log;
    TFirmwareFile file(log);
    if (!file.open(path.toStdString()))
        return 0;
    if (!file.scanFirmwareFile())
        return 0;
    file.findInfoKeys();
    file.writeInternalInfo(log);
    file.writeExternalInfo(log);
    // Two chips of a module, a third its boot loader reports without a size,
    // and a number past the module's chips.
    TModuleChips chips;
    chips.m_iChipCount = 3;
    chips.m_iSizeKiB = {8, 4, 0, 0, 0};
    chips.m_iFillByte = {0xFF, 0x00, 0, 0, 0};
    std::uint32_t crc = 0;
    for (unsigned chip = 0; chip <= chips.m_iChipCount; ++chip)
        (void)file.loadChipImage(chip, chips, crc);
    return 0;
}
