// A second process on the simulated CAN network: finds the fault its parent
// injected, reboots the module into its boot loader and programs a few bytes
// into chip 1, so the parent can check what outlives the process.
// Exit code 0 when every step answered as expected, else the failing step.

#include "standins/nodara/nodara_api.h"

#include <cstring>
#include <dlfcn.h>

template <typename Fn>
Fn Sym(void* lib, const char* name) {
    return reinterpret_cast<Fn>(dlsym(lib, name));
}

int main(int argc, char** argv) {
    if (argc < 2)
        return 100;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return 101;
    auto initBoard = Sym<decltype(&ZV_InitBoard)>(lib, "ZV_InitBoard");
    auto addNode = Sym<decltype(&ZV_AddNode)>(lib, "ZV_AddNode");
    auto searchNode = Sym<decltype(&ZV_SearchNode)>(lib, "ZV_SearchNode");
    auto readSdo = Sym<decltype(&ZV_ReadSDO)>(lib, "ZV_ReadSDO");
    auto writeSdo = Sym<decltype(&ZV_WriteSDO)>(lib, "ZV_WriteSDO");
    auto rebootKey = Sym<decltype(&NodaraSim_RebootKey)>(lib, "NodaraSim_RebootKey");
    if (!initBoard || !addNode || !searchNode || !readSdo || !writeSdo || !rebootKey)
        return 102;

    uint16_t board = 0;
    uint8_t data[256], conf[4];
    uint16_t length = 0;
    auto write = [&](uint16_t index, uint16_t sub, const void* value, uint16_t size) {
        std::memcpy(data, value, size);
        return writeSdo(board, 15, 1, index, sub, size, data, conf);
    };
    if (initBoard(&board, 0, 0, 0, 0) != 0 || addNode(board, 15, 401, 0, 500, 3) != 0 || searchNode(board, 15) != 0)
        return 1;
    if (readSdo(board, 15, 1, 0x1008, 0, &length, data, conf) != 0)
        return 2;
    const uint32_t key = rebootKey();
    if (write(0x5FFF, 1, &key, 4) != 0)
        return 3;
    if (readSdo(board, 15, 1, 0x5F10, 1, &length, data, conf) != 10) // the parent's busy fault
        return 4;
    if (readSdo(board, 15, 1, 0x5F10, 1, &length, data, conf) != 0)
        return 5;
    const uint16_t chip = 1;
    const uint8_t one = 1, zero16[2] = {0, 0};
    uint8_t domain[6 + 16] = {16, 0, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        domain[6 + i] = static_cast<uint8_t>(0xA0 + i);
    const uint32_t crc = 1234;
    if (write(0x5F0B, 9, &chip, 2) != 0 || write(0x5F10, 4, &one, 1) != 0 ||
        write(0x5F10, 6, domain, sizeof domain) != 0)
        return 6;
    if (write(0x5F11, 1, zero16, 2) != 0 || write(0x5F11, 5, &one, 1) != 0 || write(0x5F11, 1, zero16, 2) != 0 ||
        write(0x5F11, 7, &one, 1) != 0)
        return 7;
    if (write(0x5F0B, 2, &crc, 4) != 0)
        return 8;
    return 0;
}
