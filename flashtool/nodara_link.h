#pragma once
// The CAN library entry points the flash utility calls, looked up in the
// library file of the install folder ("Nodara.dll" under its Linux name).
// Every one of them must be present, else the library counts as not loaded.

#include "platform/dynamic_library.h"

#include <QString>
#include <cstdint>

namespace flashtool {

using TZV_Callback = void (*)(const void* event);

struct TNodaraLink {
    std::int16_t (*ZV_InitBoard)(std::uint16_t* board, std::int32_t, std::int32_t, std::int32_t, std::int32_t) =
        nullptr;
    std::int16_t (*ZV_ReleaseBoard)(std::uint16_t board) = nullptr;
    std::int16_t (*ZV_DefineCallbacks)(std::uint16_t board, TZV_Callback, TZV_Callback, std::int32_t,
                                       std::int32_t) = nullptr;
    std::int16_t (*ZV_AddNode)(std::uint16_t board, std::uint8_t node, std::int32_t, std::int32_t, std::int32_t,
                               std::int32_t) = nullptr;
    std::int16_t (*ZV_SearchNode)(std::uint16_t board, std::uint8_t node) = nullptr;
    std::int16_t (*ZV_SetOperational)(std::uint16_t board, std::uint8_t node) = nullptr;
    std::int16_t (*ZV_SetPreOperational)(std::uint16_t board, std::uint8_t node) = nullptr;
    std::int16_t (*ZV_WriteSDO)(std::uint16_t board, std::uint8_t node, std::int32_t channel, std::uint16_t index,
                                std::uint16_t sub, std::uint16_t length, const std::uint8_t* data,
                                std::uint8_t* confirmation) = nullptr;
    std::int16_t (*ZV_ReadSDO)(std::uint16_t board, std::uint8_t node, std::int32_t channel, std::uint16_t index,
                               std::uint16_t sub, std::uint16_t* length, std::uint8_t* data /* 256 bytes */,
                               std::uint8_t* confirmation) = nullptr;
    std::int16_t (*ZV_ReadPDO)(std::uint16_t board, std::uint8_t* node, std::uint8_t* pdo, std::uint8_t* length,
                               std::uint8_t* data /* 8 bytes */) = nullptr;
    std::int16_t (*ZV_Clients)(std::uint16_t board) = nullptr;
    double (*ZV_TimeStamp)() = nullptr;
};

class TNodaraLibrary {
public:
    // The library file in the install folder.
    static QString LibraryPath();

    // Loads the library once; False (with ErrorText()) when it or one of the
    // entry points is missing.
    bool Load(const QString& path = LibraryPath());
    bool IsLoaded() const { return m_bLoaded; }
    const QString& ErrorText() const { return m_sError; }
    const TNodaraLink& Link() const { return m_Link; }

private:
    platform::DynamicLibrary m_Library;
    TNodaraLink m_Link;
    bool m_bLoaded = false;
    QString m_sError;
};

} // namespace flashtool
