// The exported entry points: each takes the network's lock and lets no
// exception out to the C caller.

#include "standins/nodara/nodara_api.h"

#include "standins/nodara/he3_module.h"
#include "standins/nodara/sim_network.h"

#include <cstring>
#include <mutex>

using nodara::Network;

namespace {

// Runs fn on the one network with its mutex held, and turns any exception into `failure`,
// including one thrown while the instance is being built or the lock is being taken. The result
// has fn's return type, so `failure` is converted to it: -1 for the test controls and a library
// error code for the ZV_ calls.
template <typename Fn>
auto Guarded(std::int16_t failure, Fn fn) -> decltype(fn(Network::Instance())) {
    try {
        Network& net = Network::Instance();
        std::lock_guard<std::mutex> lock(net.Mutex());
        return fn(net);
    } catch (...) {
        return failure;
    }
}

// A fault of one kind (a corrupted answer, a float that is no number) on
// the next count transfers of one object.
int InjectKind(std::uint8_t node, std::uint16_t index, std::uint8_t sub, std::int32_t count,
               bool nodara::Fault::*kind) {
    // Uses a pointer to a bool member of Fault, so one helper serves every single-flag fault. For
    // example, &Fault::corrupt sets only f.corrupt, and every other Fault field keeps its default.
    // A negative count is passed on unchanged, which the header treats as every transfer.
    return Guarded(-1, [&](Network& n) {
        nodara::Fault f;
        f.*kind = true;
        f.count = count;
        n.SetFault(node, index, sub, f);
        return 0;
    });
}

// Room is needed for the text plus its zero byte. For "abc", a size of 4 copies four bytes and a
// size of 3 gives -2 with the buffer left untouched. A null buffer also gives -2, never -1.
int CopyOut(const std::string& text, char* buffer, std::uint32_t size) {
    if (!buffer || text.size() + 1 > size)
        return -2;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

} // namespace

extern "C" {

// The four numeric arguments are ignored; only the handle pointer goes to the network, which
// checks it and fills it in.
int16_t ZV_InitBoard(uint16_t* board, int32_t, int32_t, int32_t, int32_t) {
    return Guarded(NODARA_ERR_BAD_ARG, [&](Network& n) { return n.InitBoard(board); });
}
int16_t ZV_ReleaseBoard(uint16_t board) {
    return Guarded(NODARA_ERR_BAD_ARG, [&](Network& n) { return n.ReleaseBoard(board); });
}
int16_t ZV_InitInterface(uint16_t board, int32_t, int32_t) {
    return Guarded(NODARA_ERR_BAD_ARG,
                   [&](Network& n) -> int16_t { return n.BoardOpen(board) ? NODARA_OK : NODARA_ERR_NO_BOARD; });
}
int16_t ZV_DefineCallbacks(uint16_t board, ZV_Callback, ZV_Callback, int32_t, int32_t) {
    // The simulated bus delivers PDOs through the receive queue only.
    return Guarded(NODARA_ERR_BAD_ARG,
                   [&](Network& n) -> int16_t { return n.BoardOpen(board) ? NODARA_OK : NODARA_ERR_NO_BOARD; });
}
// The four trailing numbers are ignored; the node's presence on the bus list comes from the
// network alone.
int16_t ZV_AddNode(uint16_t board, uint8_t node, int32_t, int32_t, int32_t, int32_t) {
    return Guarded(NODARA_ERR_BAD_ARG, [&](Network& n) { return n.AddNode(board, node); });
}
int16_t ZV_SearchNode(uint16_t board, uint8_t node) {
    return Guarded(NODARA_ERR_BAD_ARG, [&](Network& n) { return n.SearchNode(board, node); });
}
int16_t ZV_DeleteNode(uint16_t board, uint8_t node) {
    return Guarded(NODARA_ERR_BAD_ARG, [&](Network& n) { return n.DeleteNode(board, node); });
}
int16_t ZV_SetOperational(uint16_t board, uint8_t node) {
    return Guarded(NODARA_ERR_BAD_ARG, [&](Network& n) { return n.SetOperational(board, node, true); });
}
int16_t ZV_SetPreOperational(uint16_t board, uint8_t node) {
    return Guarded(NODARA_ERR_BAD_ARG, [&](Network& n) { return n.SetOperational(board, node, false); });
}
// Of the PDO settings, only the COB-ID reaches the network; the five other numbers are dropped.
int16_t ZV_CreatePDO(uint16_t board, uint8_t node, uint8_t pdo, int32_t, int32_t, int32_t, int32_t, uint32_t cobId,
                     int32_t) {
    return Guarded(NODARA_ERR_BAD_ARG, [&](Network& n) { return n.CreatePdo(board, node, pdo, cobId); });
}
int16_t ZV_WriteSDO(uint16_t board, uint8_t node, int32_t, uint16_t index, uint16_t sub, uint16_t length,
                    const uint8_t* data, uint8_t* confirmation) {
    return Guarded(NODARA_ERR_BAD_ARG,
                   [&](Network& n) { return n.WriteSdo(board, node, index, sub, length, data, confirmation); });
}
int16_t ZV_ReadSDO(uint16_t board, uint8_t node, int32_t, uint16_t index, uint16_t sub, uint16_t* length, uint8_t* data,
                   uint8_t* confirmation) {
    return Guarded(NODARA_ERR_BAD_ARG,
                   [&](Network& n) { return n.ReadSdo(board, node, index, sub, length, data, confirmation); });
}
int16_t ZV_WritePDO(uint16_t board, uint8_t node, uint8_t pdo, const uint8_t* data) {
    return Guarded(NODARA_ERR_BAD_ARG, [&](Network& n) { return n.WritePdo(board, node, pdo, data); });
}
int16_t ZV_ReadPDO(uint16_t board, uint8_t* node, uint8_t* pdo, uint8_t* length, uint8_t* data) {
    return Guarded(NODARA_ERR_BAD_ARG, [&](Network& n) { return n.ReadPdo(board, node, pdo, length, data); });
}
int16_t ZV_Clients(uint16_t board) {
    // On an exception this answers 0 clients rather than a library error code.
    return Guarded(0, [&](Network& n) { return n.Clients(board); });
}
// Written out by hand because it returns a double; an exception here gives a time stamp of 0.0.
double ZV_TimeStamp(void) {
    try {
        Network& net = Network::Instance();
        std::lock_guard<std::mutex> lock(net.Mutex());
        return net.TimeStamp();
    } catch (...) {
        return 0.0;
    }
}

// ---- Test controls ----

int NodaraSim_Reset(void) {
    return Guarded(-1, [&](Network& n) {
        n.Reset();
        return 0;
    });
}
int NodaraSim_Reload(void) {
    return Guarded(-1, [&](Network& n) {
        n.Reload();
        return 0;
    });
}
int NodaraSim_AddNode(uint8_t node, const char* kind) {
    // A null kind gives -1 without reaching AddSimNode; the && stops before the call.
    return Guarded(-1, [&](Network& n) { return kind && n.AddSimNode(node, kind) ? 0 : -1; });
}
int NodaraSim_RemoveNode(uint8_t node) {
    return Guarded(-1, [&](Network& n) { return n.RemoveSimNode(node) ? 0 : -1; });
}
int NodaraSim_SetSilent(uint8_t node, int silent) {
    return Guarded(-1, [&](Network& n) {
        nodara::SimNode* sim = n.Find(node);
        if (!sim)
            return -1;
        // Any nonzero int counts as silent; the state is saved right after the change.
        sim->m_bSilent = silent != 0;
        n.SaveState();
        return 0;
    });
}
int NodaraSim_InjectFault(uint8_t node, uint16_t index, uint8_t sub, int16_t result, uint32_t abortCode,
                          int32_t count) {
    // The plain fault is the delayed one with nothing skipped.
    return NodaraSim_InjectFaultAfter(node, index, sub, result, abortCode, 0, count);
}
int NodaraSim_InjectFaultAfter(uint8_t node, uint16_t index, uint8_t sub, int16_t result, uint32_t abortCode,
                               int32_t skip, int32_t count) {
    return Guarded(-1, [&](Network& n) {
        // Only a negative skip is refused here; a negative count is kept and means every transfer.
        if (skip < 0)
            return -1;
        nodara::Fault f;
        f.result = result;
        f.abortCode = abortCode;
        f.count = count;
        f.skip = skip;
        n.SetFault(node, index, sub, f);
        return 0;
    });
}
int NodaraSim_InjectCorruption(uint8_t node, uint16_t index, uint8_t sub, int32_t count) {
    return InjectKind(node, index, sub, count, &nodara::Fault::corrupt);
}
int NodaraSim_InjectNoNumber(uint8_t node, uint16_t index, uint8_t sub, int32_t count) {
    return InjectKind(node, index, sub, count, &nodara::Fault::noNumber);
}
int NodaraSim_InjectAnswer(uint8_t node, uint16_t index, uint8_t sub, const uint8_t* data, uint16_t length,
                           int32_t count) {
    return Guarded(-1, [&](Network& n) {
        // Null data is accepted only together with length 0, which gives an empty answer, so the
        // read delivers no byte. The 256-byte limit matches the data buffer that ZV_ReadSDO fills.
        if ((!data && length > 0) || length > 256)
            return -1;
        nodara::Fault f;
        f.hasAnswer = true;
        f.answer.assign(data, data + length);
        f.count = count;
        n.SetFault(node, index, sub, f);
        return 0;
    });
}
int NodaraSim_HoldTransfer(uint8_t node, uint16_t index, uint8_t sub, int32_t skip) {
    return Guarded(-1, [&](Network& n) {
        // A negative skip is refused; zero holds the very next transfer to the object.
        if (skip < 0)
            return -1;
        n.SetHold(node, index, sub, skip);
        return 0;
    });
}
int NodaraSim_ClearFaults(void) {
    return Guarded(-1, [&](Network& n) {
        n.ClearFaults();
        return 0;
    });
}
int NodaraSim_SetParameter(uint8_t node, const char* key, const char* value) {
    return Guarded(-1, [&](Network& n) { return key && value && n.SetParameter(node, key, value) ? 0 : -1; });
}
int NodaraSim_GetParameter(uint8_t node, const char* key, char* buffer, uint32_t size) {
    return Guarded(-1, [&](Network& n) {
        std::string value;
        // An unknown key or a null key gives -1; a value that does not fit the buffer gives -2
        // through CopyOut.
        if (!key || !n.GetParameter(node, key, value))
            return -1;
        return CopyOut(value, buffer, size);
    });
}
// The chip size is not stored here. It is the flash size divided by the node's "chips" setting.
// With 4 chips and a 2 MiB flash, chipBytes is 524288, and chip 2 at offset 100 starts at byte
// 2*524288+100 = 1048676.
int NodaraSim_ReadFlash(uint8_t node, uint16_t chip, uint32_t offset, uint8_t* buffer, uint32_t length) {
    return Guarded(-1, [&](Network& n) {
        nodara::SimNode* sim = n.Find(node);
        std::vector<std::uint8_t>* flash = sim ? sim->Flash() : nullptr;
        std::string chipsText;
        // A node whose Flash() gives null, or that answers no "chips" setting, cannot be read this
        // way.
        if (!flash || !buffer || !sim->GetParameter("chips", chipsText))
            return -1;
        // A "chips" text with no leading digits parses as 0. chipBytes then becomes 0 and every
        // chip number fails the check below.
        const std::size_t chips = std::strtoul(chipsText.c_str(), nullptr, 10);
        const std::size_t chipBytes = chips ? flash->size() / chips : 0;
        // The offset is widened to size_t before the length is added, and offset plus length may
        // reach chipBytes exactly but not pass it.
        if (chip >= chips || std::size_t(offset) + length > chipBytes)
            return -1;
        std::memcpy(buffer, flash->data() + chip * chipBytes + offset, length);
        return 0;
    });
}
int NodaraSim_WriteFlash(uint8_t node, uint16_t chip, uint32_t offset, const uint8_t* data, uint32_t length) {
    return Guarded(-1, [&](Network& n) {
        nodara::SimNode* sim = n.Find(node);
        std::vector<std::uint8_t>* flash = sim ? sim->Flash() : nullptr;
        std::string chipsText;
        if (!flash || !data || !sim->GetParameter("chips", chipsText))
            return -1;
        const std::size_t chips = std::strtoul(chipsText.c_str(), nullptr, 10);
        const std::size_t chipBytes = chips ? flash->size() / chips : 0;
        if (chip >= chips || std::size_t(offset) + length > chipBytes)
            return -1;
        // Only the bytes change; the module CRC is left as it was, so the new contents can stop
        // matching it. The flash is saved after the copy.
        std::memcpy(flash->data() + chip * chipBytes + offset, data, length);
        n.SaveFlash(*sim);
        return 0;
    });
}
// *needed counts the zero byte as well, while success returns the length without it. For a
// 10-character log with size 10, the result is -2 and *needed is 11; with size 11 the result is
// 10.
int NodaraSim_ReadLog(char* buffer, uint32_t size, uint32_t* needed) {
    return Guarded(-1, [&](Network& n) {
        const std::string log = n.LogText();
        if (needed)
            *needed = static_cast<uint32_t>(log.size() + 1);
        return CopyOut(log, buffer, size) == 0 ? static_cast<int>(log.size()) : -2;
    });
}
int NodaraSim_ClearLog(void) {
    return Guarded(-1, [&](Network& n) {
        n.ClearLog();
        return 0;
    });
}
int NodaraSim_SetClock(int64_t (*monotonicMs)(void)) {
    return Guarded(-1, [&](Network& n) {
        n.SetClock(monotonicMs);
        return 0;
    });
}
// No lock is taken because only the compile-time constant is returned. A key set later through
// "rebootkey" is not reflected here.
uint32_t NodaraSim_RebootKey(void) { return nodara::He3Module::kRebootKey; }

} // extern "C"
