#pragma once
// The C entry points of the CAN library ("Nodara.dll"), typed as the programs
// call them. Both bindings of the library (the CAN back-ends' CAN_Device and
// the flash tool's own) look their entry points up with these types, so the
// two cannot come to disagree about an argument. Results are 16-bit signed, 0
// meaning done; SDO transfers answer 4 for an abort (code in the confirmation
// buffer) and 10 when the transfer was not completed.

#include <cstdint>

using TZV_InitBoard = std::int16_t (*)(std::uint16_t* board, std::int32_t, std::int32_t, std::int32_t,
                                       std::int32_t flag);
using TZV_ReleaseBoard = std::int16_t (*)(std::uint16_t board);
using TZV_InitInterface = std::int16_t (*)(std::uint16_t board, std::int32_t, std::int32_t);
using TZV_Callback = void (*)(const void* event);
using TZV_DefineCallbacks = std::int16_t (*)(std::uint16_t board, TZV_Callback, TZV_Callback, std::int32_t,
                                             std::int32_t);
using TZV_AddNode = std::int16_t (*)(std::uint16_t board, std::uint8_t node, std::int32_t, std::int32_t, std::int32_t,
                                     std::int32_t);
using TZV_NodeCall = std::int16_t (*)(std::uint16_t board, std::uint8_t node); // search, delete, NMT
using TZV_CreatePDO = std::int16_t (*)(std::uint16_t board, std::uint8_t node, std::uint8_t pdo, std::int32_t,
                                       std::int32_t, std::int32_t, std::int32_t, std::uint32_t cobId, std::int32_t);
using TZV_WriteSDO = std::int16_t (*)(std::uint16_t board, std::uint8_t node, std::int32_t channel, std::uint16_t index,
                                      std::uint16_t sub, std::uint16_t length, const std::uint8_t* data,
                                      std::uint8_t* confirmation);
// data: 256 bytes.
using TZV_ReadSDO = std::int16_t (*)(std::uint16_t board, std::uint8_t node, std::int32_t channel, std::uint16_t index,
                                     std::uint16_t sub, std::uint16_t* length, std::uint8_t* data,
                                     std::uint8_t* confirmation);
using TZV_WritePDO = std::int16_t (*)(std::uint16_t board, std::uint8_t node, std::uint8_t pdo,
                                      const std::uint8_t* data);
// data: 8 bytes.
using TZV_ReadPDO = std::int16_t (*)(std::uint16_t board, std::uint8_t* node, std::uint8_t* pdo, std::uint8_t* length,
                                     std::uint8_t* data);
using TZV_Clients = std::int16_t (*)(std::uint16_t board);
using TZV_TimeStamp = double (*)();
// Entry points that are bound but never called: their form does not matter.
using TNodaraProc = void (*)();
