#pragma once
// The CAN library entry points the flash utility calls, looked up in the
// library file of the install folder ("Nodara.dll" under its Linux name).
// Every one of them must be present, else the library counts as not loaded.

#include "platform/can_library.h"
#include "platform/dynamic_library.h"

#include <QString>

namespace flashtool {

struct TNodaraLink {
    TZV_InitBoard ZV_InitBoard = nullptr;
    TZV_ReleaseBoard ZV_ReleaseBoard = nullptr;
    TZV_DefineCallbacks ZV_DefineCallbacks = nullptr;
    TZV_AddNode ZV_AddNode = nullptr;
    TZV_NodeCall ZV_SearchNode = nullptr;
    TZV_NodeCall ZV_SetOperational = nullptr;
    TZV_NodeCall ZV_SetPreOperational = nullptr;
    TZV_WriteSDO ZV_WriteSDO = nullptr;
    TZV_ReadSDO ZV_ReadSDO = nullptr;
    TZV_ReadPDO ZV_ReadPDO = nullptr;
    TZV_Clients ZV_Clients = nullptr;
    TZV_TimeStamp ZV_TimeStamp = nullptr;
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
