#pragma once
// Test access to the CAN library stand-in's controls. Loads the same library
// file the programs load (so both see one simulated network in a process) and
// looks up the NodaraSim_ entry points that only tests use.

#include "platform/dynamic_library.h"

#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace nodara_testing {

class SimControl {
public:
    // path: the stand-in library, e.g. CAN_Device::LibraryPath().
    explicit SimControl(const QString& path) {
        // A load failure throws std::runtime_error carrying the library's error text, so no
        // half-set object is left behind.
        if (!m_lib.Load(path))
            throw std::runtime_error(m_lib.ErrorText().toStdString());
        Reset = m_lib.Require<int (*)()>("NodaraSim_Reset");
        Reload = m_lib.Require<int (*)()>("NodaraSim_Reload");
        AddNode = m_lib.Require<int (*)(std::uint8_t, const char*)>("NodaraSim_AddNode");
        RemoveNode = m_lib.Require<int (*)(std::uint8_t)>("NodaraSim_RemoveNode");
        SetSilent = m_lib.Require<int (*)(std::uint8_t, int)>("NodaraSim_SetSilent");
        InjectFault =
            m_lib
                .Require<int (*)(std::uint8_t, std::uint16_t, std::uint8_t, std::int16_t, std::uint32_t, std::int32_t)>(
                    "NodaraSim_InjectFault");
        InjectFaultAfter = m_lib.Require<int (*)(std::uint8_t, std::uint16_t, std::uint8_t, std::int16_t, std::uint32_t,
                                                 std::int32_t, std::int32_t)>("NodaraSim_InjectFaultAfter");
        InjectCorruption = m_lib.Require<int (*)(std::uint8_t, std::uint16_t, std::uint8_t, std::int32_t)>(
            "NodaraSim_InjectCorruption");
        InjectNoNumber =
            m_lib.Require<int (*)(std::uint8_t, std::uint16_t, std::uint8_t, std::int32_t)>("NodaraSim_InjectNoNumber");
        InjectAnswer = m_lib.Require<int (*)(std::uint8_t, std::uint16_t, std::uint8_t, const std::uint8_t*,
                                             std::uint16_t, std::int32_t)>("NodaraSim_InjectAnswer");
        HoldTransfer =
            m_lib.Require<int (*)(std::uint8_t, std::uint16_t, std::uint8_t, std::int32_t)>("NodaraSim_HoldTransfer");
        ClearFaults = m_lib.Require<int (*)()>("NodaraSim_ClearFaults");
        SetParameter = m_lib.Require<int (*)(std::uint8_t, const char*, const char*)>("NodaraSim_SetParameter");
        m_get = m_lib.Require<int (*)(std::uint8_t, const char*, char*, std::uint32_t)>("NodaraSim_GetParameter");
        ReadFlash = m_lib.Require<int (*)(std::uint8_t, std::uint16_t, std::uint32_t, std::uint8_t*, std::uint32_t)>(
            "NodaraSim_ReadFlash");
        WriteFlash =
            m_lib.Require<int (*)(std::uint8_t, std::uint16_t, std::uint32_t, const std::uint8_t*, std::uint32_t)>(
                "NodaraSim_WriteFlash");
        m_readLog = m_lib.Require<int (*)(char*, std::uint32_t, std::uint32_t*)>("NodaraSim_ReadLog");
        ClearLog = m_lib.Require<int (*)()>("NodaraSim_ClearLog");
        // The tests here pass a function answering milliseconds, and pass nullptr when they are
        // done.
        SetClock = m_lib.Require<int (*)(std::int64_t(*)())>("NodaraSim_SetClock");
        RebootKey = m_lib.Require<std::uint32_t (*)()>("NodaraSim_RebootKey");
    }

    std::string Get(std::uint8_t node, const char* key) {
        char buf[512];
        // Any non-zero answer gives the text "<unknown>" instead of the buffer, which holds at
        // most 512 bytes.
        return m_get(node, key, buf, sizeof buf) == 0 ? std::string(buf) : std::string("<unknown>");
    }
    std::string Log() {
        std::uint32_t needed = 0;
        // The first call passes no buffer and is made only to learn the log's length in needed.
        m_readLog(nullptr, 0, &needed);
        // One byte more than needed leaves room for the terminating zero that
        // std::string(buf.data()) stops at, e.g. a 40-byte log gets a 41-byte buffer.
        std::vector<char> buf(needed + 1);
        // A negative answer gives an empty string, and the size pointer is null on this second
        // call.
        return m_readLog(buf.data(), static_cast<std::uint32_t>(buf.size()), nullptr) >= 0 ? std::string(buf.data())
                                                                                           : std::string();
    }

    // These are public so tests call the entry points directly; each stays nullptr until the
    // constructor assigns it.
    int (*Reset)() = nullptr;
    int (*Reload)() = nullptr;
    int (*AddNode)(std::uint8_t, const char*) = nullptr;
    int (*RemoveNode)(std::uint8_t) = nullptr;
    int (*SetSilent)(std::uint8_t, int) = nullptr;
    int (*InjectFault)(std::uint8_t, std::uint16_t, std::uint8_t, std::int16_t, std::uint32_t, std::int32_t) = nullptr;
    int (*InjectFaultAfter)(std::uint8_t, std::uint16_t, std::uint8_t, std::int16_t, std::uint32_t, std::int32_t,
                            std::int32_t) = nullptr;
    int (*InjectCorruption)(std::uint8_t, std::uint16_t, std::uint8_t, std::int32_t) = nullptr;
    int (*InjectNoNumber)(std::uint8_t, std::uint16_t, std::uint8_t, std::int32_t) = nullptr;
    int (*InjectAnswer)(std::uint8_t, std::uint16_t, std::uint8_t, const std::uint8_t*, std::uint16_t,
                        std::int32_t) = nullptr;
    int (*HoldTransfer)(std::uint8_t, std::uint16_t, std::uint8_t, std::int32_t) = nullptr;
    int (*ClearFaults)() = nullptr;
    int (*SetParameter)(std::uint8_t, const char*, const char*) = nullptr;
    int (*ReadFlash)(std::uint8_t, std::uint16_t, std::uint32_t, std::uint8_t*, std::uint32_t) = nullptr;
    int (*WriteFlash)(std::uint8_t, std::uint16_t, std::uint32_t, const std::uint8_t*, std::uint32_t) = nullptr;
    int (*ClearLog)() = nullptr;
    int (*SetClock)(std::int64_t (*)()) = nullptr;
    // Answers a 32-bit key; the tests write it to 0x5FFF:1 to switch a node between loader and
    // application.
    std::uint32_t (*RebootKey)() = nullptr;

private:
    // Loaded in the constructor; the function pointers above were resolved through it.
    platform::DynamicLibrary m_lib;
    // Kept private because Get and Log supply the buffers that these two fill.
    int (*m_get)(std::uint8_t, const char*, char*, std::uint32_t) = nullptr;
    int (*m_readLog)(char*, std::uint32_t, std::uint32_t*) = nullptr;
};

} // namespace nodara_testing
