#pragma once
// Binding of the CAN library ("Nodara.dll"), loaded at run time from the
// install folder. The CAN back-ends call the entry-point fields directly and
// use the buffers of theCANDevice() for every transfer, so the data of one
// transfer stays here until the next one overwrites it.

#include "platform/can_library.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace platform {
class DynamicLibrary;
}

static_assert(sizeof(float) == 4 && sizeof(double) == 8, "the library exchanges IEEE values");

// A 256-byte buffer seen through overlapping views at its start. The library
// delivers and expects little-endian values, as the processor holds them.
union TUnion {
    float f32;
    std::uint8_t u8;
    std::int8_t s8;
    std::int16_t s16;
    std::uint16_t u16;
    std::int32_t s32;
    std::uint32_t u32;
    double f64;
    std::int64_t s64;
    std::int64_t u64; // signed, like s64
    std::uint8_t raw[256];
};
static_assert(sizeof(TUnion) == 256);

class CAN_Device {
public:
    CAN_Device();
    ~CAN_Device();
    CAN_Device(const CAN_Device&) = delete;
    CAN_Device& operator=(const CAN_Device&) = delete;

    // The library file: "Nodara.dll" mapped to its Linux name in the install folder.
    static QString LibraryPath();

    bool LoadNodaraDLL();
    void UnloadNodaraDLL();
    std::int32_t InitNetwork();
    std::int32_t AddNode(std::int32_t iNode);
    std::int32_t DeleteNode(std::int32_t iNode);
    void ReadSDO(std::uint8_t node_no, std::uint16_t idx, std::uint16_t subidx, std::uint16_t& p_rxlen,
                 TUnion& p_rxdata, TUnion& p_cnfdata);
    void WriteSDO(std::uint8_t node_no, std::uint16_t idx, std::uint16_t subidx, std::uint16_t txlen,
                  const TUnion& p_txdata, TUnion& p_cnfdata);

    // The loaded library (null when not loaded). The flash tool binds the
    // library on its own (flashtool/nodara_link.h) with the same entry-point
    // types (platform/can_library.h).
    std::unique_ptr<platform::DynamicLibrary> m_hLibModule;
    std::uint16_t m_hBoard = 0;
    std::uint16_t m_iLength = 0;
    TUnion m_Data{};
    TUnion m_Status{};
    std::int32_t m_iError = 0;
    // Why the last LoadNodaraDLL failed (empty after a success).
    QString m_sLoadError;

    TZV_InitBoard ZV_InitBoard = nullptr;
    TZV_ReleaseBoard ZV_ReleaseBoard = nullptr;
    TNodaraProc ZV_Terminate = nullptr;
    TZV_DefineCallbacks ZV_DefineCallbacks = nullptr;
    TZV_InitInterface ZV_InitInterface = nullptr;
    TZV_AddNode ZV_AddNode = nullptr;
    TZV_NodeCall ZV_SearchNode = nullptr;
    TZV_NodeCall ZV_DeleteNode = nullptr;
    TNodaraProc ZV_ResetNode = nullptr;
    TNodaraProc ZV_GetNodeState = nullptr;
    TNodaraProc ZV_ResetComm = nullptr;
    TZV_NodeCall ZV_SetOperational = nullptr;
    TZV_NodeCall ZV_SetPreOperational = nullptr;
    TZV_CreatePDO ZV_CreatePDO = nullptr;
    TNodaraProc ZV_CreateSDO = nullptr;
    TZV_ReadPDO ZV_ReadPDO = nullptr;
    TNodaraProc ZV_ReadPDOEx = nullptr;
    TNodaraProc ZV_EnableSync = nullptr;
    TNodaraProc ZV_DisableSync = nullptr;
    TNodaraProc ZV_DefSyncObj = nullptr;
    TNodaraProc ZV_CheckSync = nullptr;
    TNodaraProc ZV_GetEmergencyObj = nullptr;
    TNodaraProc ZV_GetEvent = nullptr;
    TZV_WriteSDO ZV_WriteSDO = nullptr;
    TZV_ReadSDO ZV_ReadSDO = nullptr;
    TZV_WritePDO ZV_WritePDO = nullptr;
    TZV_Clients ZV_Clients = nullptr;
    TNodaraProc ZV_CanSimulating = nullptr;
    TZV_TimeStamp ZV_TimeStamp = nullptr;
    TNodaraProc ND_ReadArray = nullptr;
    TNodaraProc ND_ReadString = nullptr;
    TNodaraProc ND_ReadByte = nullptr;
    TNodaraProc ND_ReadWord = nullptr;
    TNodaraProc ND_ReadLongWord = nullptr;
    TNodaraProc ND_ReadShortInt = nullptr;
    TNodaraProc ND_ReadSmallInt = nullptr;
    TNodaraProc ND_ReadLongInt = nullptr;
    TNodaraProc ND_ReadSingle = nullptr;
    TNodaraProc ND_ReadDouble = nullptr;
    TNodaraProc ND_WriteArray = nullptr;
    TNodaraProc ND_WriteString = nullptr;
    TNodaraProc ND_WriteByte = nullptr;
    TNodaraProc ND_WriteWord = nullptr;
    TNodaraProc ND_WriteLongWord = nullptr;
    TNodaraProc ND_WriteShortInt = nullptr;
    TNodaraProc ND_WriteSmallInt = nullptr;
    TNodaraProc ND_WriteLongInt = nullptr;
    TNodaraProc ND_WriteSingle = nullptr;
    TNodaraProc ND_WriteDouble = nullptr;
    TNodaraProc ND_GetResult = nullptr;
    TNodaraProc ND_GetAbortCode = nullptr;
};

// The one CAN_Device of the process, created empty on first use; kept as
// every process-wide object is (platform/process_wide.h).
CAN_Device& theCANDevice();
void SetTheCANDevice(std::unique_ptr<CAN_Device> device);
// Unloads the library; the next use starts again from an empty device (tests).
void ResetTheCANDevice();
