/*
 * Loads the CAN library at run time, checks that every entry point in kRequired exists, and copies
 * the entry points into the function-pointer fields of one process-wide CAN_Device, which other
 * code calls directly. The order is LoadNodaraDLL, then InitNetwork to open a board, then AddNode
 * for each node. AddNode and DeleteNode return -1 until a board handle is set. ReadSDO and
 * WriteSDO report through m_iError, not a return value. UnloadNodaraDLL, which the destructor also
 * runs, releases the board before dropping the library, so the release entry point is still mapped
 * when it is called.
 */
#include "he3hardware/can_driver.h"

#include "platform/dynamic_library.h"
#include "platform/process_wide.h"

#include <QStringList>
#include <bit>
#include <cstring>

// The build stops on a big-endian target, because TUnion's typed members would read the library's
// bytes in the wrong order.
static_assert(std::endian::native == std::endian::little,
              "TUnion's views read the library's little-endian values in place");

namespace {

// Entry points the console, the gas monitor and this class call: a library
// without one of them is refused at load time rather than failing later.
const char* const kRequired[] = {
    "ZV_InitBoard",      "ZV_ReleaseBoard", "ZV_InitInterface", "ZV_AddNode", "ZV_SearchNode", "ZV_DeleteNode",
    "ZV_SetOperational", "ZV_CreatePDO",    "ZV_WriteSDO",      "ZV_ReadSDO", "ZV_WritePDO",
};

// The low 8 bits of a result, read as a signed number.
std::int32_t LowByteSigned(std::int16_t result) {
    // The result goes through an unsigned byte first, so the cast to int8_t wraps in a defined
    // way: 0x01FE keeps 0xFE and becomes -2, while 0x0003 stays 3.
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(result & 0xFF));
}

// Never destroyed: the device lives to the end of the process, so the library
// is never unloaded under a callback that is still running at exit.
platform::ProcessWide<CAN_Device>& DeviceSlot() {
    static auto* slot = new platform::ProcessWide<CAN_Device>([] { return std::make_unique<CAN_Device>(); });
    return *slot;
}

} // namespace

CAN_Device::CAN_Device() = default;

CAN_Device::~CAN_Device() { UnloadNodaraDLL(); }

QString CAN_Device::LibraryPath() {
    return platform::JoinPath(platform::InstallFolder(), platform::MapLibraryName(QStringLiteral("Nodara.dll")));
}

// The board handle is zeroed first, so after any load AddNode and DeleteNode refuse until
// InitNetwork opens a board. If either check fails, the fields and any library already held stay
// as they were, and only m_sLoadError changes.
bool CAN_Device::LoadNodaraDLL() {
    m_hBoard = 0;
    auto library = std::make_unique<platform::DynamicLibrary>();
    if (!library->Load(LibraryPath())) {
        m_sLoadError = library->ErrorText();
        return false;
    }
    QStringList missing;
    for (const char* name : kRequired)
        if (!library->Symbol(name))
            missing << QString::fromLatin1(name);
    if (!missing.isEmpty()) {
        // Two absent entries, for example, give the library path followed by "ZV_AddNode,
        // ZV_ReadSDO".
        m_sLoadError = QStringLiteral("Entry points missing in %1: %2").arg(library->Path(), missing.join(", "));
        return false;
    }

    // Casts what Symbol returned to the field's own pointer type. An entry outside kRequired that
    // the library lacks leaves its field null, so callers test such a field before calling it.
    auto bind = [&library](auto& field, const char* name) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(library->Symbol(name));
    };
    bind(ZV_InitBoard, "ZV_InitBoard");
    bind(ZV_ReleaseBoard, "ZV_ReleaseBoard");
    bind(ZV_Terminate, "ZV_Terminate");
    bind(ZV_DefineCallbacks, "ZV_DefineCallbacks");
    bind(ZV_InitInterface, "ZV_InitInterface");
    bind(ZV_AddNode, "ZV_AddNode");
    bind(ZV_SearchNode, "ZV_SearchNode");
    bind(ZV_DeleteNode, "ZV_DeleteNode");
    bind(ZV_ResetNode, "ZV_ResetNode");
    bind(ZV_GetNodeState, "ZV_GetNodeState");
    bind(ZV_ResetComm, "ZV_ResetComm");
    bind(ZV_SetOperational, "ZV_SetOperational");
    ZV_SetPreOperational = nullptr; // only the flash utility switches nodes back
    bind(ZV_CreatePDO, "ZV_CreatePDO");
    bind(ZV_CreateSDO, "ZV_CreateSDO");
    bind(ZV_ReadPDO, "ZV_ReadPDO");
    bind(ZV_ReadPDOEx, "ZV_ReadPDOEx");
    bind(ZV_EnableSync, "ZV_EnableSync");
    bind(ZV_DisableSync, "ZV_DisableSync");
    bind(ZV_DefSyncObj, "ZV_DefSyncObj");
    bind(ZV_CheckSync, "ZV_CheckSync");
    bind(ZV_GetEmergencyObj, "ZV_GetEmergencyObj");
    bind(ZV_GetEvent, "ZV_GetEvent");
    bind(ZV_WriteSDO, "ZV_WriteSDO");
    bind(ZV_ReadSDO, "ZV_ReadSDO");
    bind(ZV_WritePDO, "ZV_WritePDO");
    bind(ZV_Clients, "ZV_Clients");
    bind(ZV_CanSimulating, "ZV_CanSimulating");
    bind(ZV_TimeStamp, "ZV_TimeStamp");
    bind(ND_ReadArray, "ND_ReadArray");
    bind(ND_ReadString, "ND_ReadString");
    bind(ND_ReadByte, "ND_ReadByte");
    bind(ND_ReadWord, "ND_ReadWord");
    bind(ND_ReadLongWord, "ND_ReadLongWord");
    bind(ND_ReadShortInt, "ND_ReadShortInt");
    bind(ND_ReadSmallInt, "ND_ReadSmallInt");
    bind(ND_ReadLongInt, "ND_ReadLongInt");
    bind(ND_ReadSingle, "ND_ReadSingle");
    bind(ND_ReadDouble, "ND_ReadDouble");
    bind(ND_WriteArray, "ND_WriteArray");
    bind(ND_WriteString, "ND_WriteString");
    bind(ND_WriteByte, "ND_WriteByte");
    bind(ND_WriteWord, "ND_WriteWord");
    bind(ND_WriteLongWord, "ND_WriteLongWord");
    bind(ND_WriteShortInt, "ND_WriteShortInt");
    bind(ND_WriteSmallInt, "ND_WriteSmallInt");
    bind(ND_WriteLongInt, "ND_WriteLongInt");
    bind(ND_WriteSingle, "ND_WriteSingle");
    bind(ND_WriteDouble, "ND_WriteDouble");
    bind(ND_GetResult, "ND_GetResult");
    bind(ND_GetAbortCode, "ND_GetAbortCode");

    // A second load replaces the first; its handle is released afterwards.
    m_hLibModule = std::move(library);
    m_sLoadError.clear();
    return true;
}

void CAN_Device::UnloadNodaraDLL() {
    // Releasing needs both a board and the still-loaded library; the handle is cleared even when
    // the release is skipped.
    if (m_hBoard != 0 && m_hLibModule && ZV_ReleaseBoard)
        ZV_ReleaseBoard(m_hBoard);
    m_hBoard = 0;
    m_hLibModule.reset();
}

// Returns -1 without a library or its init entries. Returns the nonzero board result when the
// board fails to open, leaving the handle 0. Otherwise returns the interface result. A board
// already open is released first, so a repeated call does not hold two.
std::int32_t CAN_Device::InitNetwork() {
    if (!m_hLibModule || !ZV_InitBoard || !ZV_InitInterface)
        return -1;
    if (m_hBoard != 0 && ZV_ReleaseBoard)
        ZV_ReleaseBoard(m_hBoard);
    m_hBoard = 0;
    const std::int16_t result = ZV_InitBoard(&m_hBoard, 0, 0, 0, 1);
    if (result != 0) {
        m_hBoard = 0;
        return result;
    }
    return ZV_InitInterface(m_hBoard, 0, 0);
}

std::int32_t CAN_Device::AddNode(std::int32_t iNode) {
    if (m_hBoard == 0 || !m_hLibModule)
        return -1;
    // Only the low 8 bits name the node, so 257 becomes node 1.
    const std::uint8_t node = static_cast<std::uint8_t>(iNode & 0xFF);
    // Add, search and switch to operational run in that order; the first nonzero result is
    // returned and the later steps are skipped.
    std::int32_t result = LowByteSigned(ZV_AddNode(m_hBoard, node, 401, 0, 500, 3));
    if (result != 0)
        return result;
    result = LowByteSigned(ZV_SearchNode(m_hBoard, node));
    if (result != 0)
        return result;
    return LowByteSigned(ZV_SetOperational(m_hBoard, node));
}

std::int32_t CAN_Device::DeleteNode(std::int32_t iNode) {
    if (m_hBoard == 0 || !m_hLibModule)
        return -1;
    return LowByteSigned(ZV_DeleteNode(m_hBoard, static_cast<std::uint8_t>(iNode & 0xFF)));
}

void CAN_Device::ReadSDO(std::uint8_t node_no, std::uint16_t idx, std::uint16_t subidx, std::uint16_t& p_rxlen,
                         TUnion& p_rxdata, TUnion& p_cnfdata) {
    // A failed read must not leave the previous transfer's bytes looking fresh.
    p_rxlen = 0;
    std::memset(p_rxdata.raw, 0, sizeof p_rxdata.raw);
    if (!m_hLibModule || !ZV_ReadSDO) {
        m_iError = -1;
        return;
    }
    const std::int16_t result = ZV_ReadSDO(m_hBoard, node_no, 1, idx, subidx, &p_rxlen, p_rxdata.raw, p_cnfdata.raw);
    // The library may report more than the 256-byte buffer holds; clamping keeps callers from
    // reading past it.
    if (p_rxlen > sizeof p_rxdata.raw)
        p_rxlen = sizeof p_rxdata.raw;
    // A success that delivered zero bytes also counts as an error.
    m_iError = (result != 0 || p_rxlen == 0) ? -1 : 0;
}

void CAN_Device::WriteSDO(std::uint8_t node_no, std::uint16_t idx, std::uint16_t subidx, std::uint16_t txlen,
                          const TUnion& p_txdata, TUnion& p_cnfdata) {
    // A length beyond the 256-byte buffer is refused before the library could read past it.
    if (!m_hLibModule || !ZV_WriteSDO || txlen > sizeof p_txdata.raw) {
        m_iError = -1;
        return;
    }
    const std::int16_t result = ZV_WriteSDO(m_hBoard, node_no, 1, idx, subidx, txlen, p_txdata.raw, p_cnfdata.raw);
    m_iError = result != 0 ? -1 : 0;
}

// SetTheCANDevice replaces the process-wide device and ResetTheCANDevice drops it; theCANDevice
// hands out whatever the slot currently holds.
CAN_Device& theCANDevice() { return DeviceSlot().Ref(); }
void SetTheCANDevice(std::unique_ptr<CAN_Device> device) { DeviceSlot().Set(std::move(device)); }
void ResetTheCANDevice() { DeviceSlot().Reset(); }
