#pragma once
// Binding of the pump serial link library ("Turbex.dll", libturbex.so in the
// install folder named by the registry's OptionDir). The serial channel
// TRS232 is the only caller of the entry points.

#include "turbex/turbex_exports.h"

#include <QString>
#include <functional>

// The entry-point cells; all null until a load binds them. A name missing
// from the library leaves its cell null.
struct TTurbexEntryPoints {
    TSetPumpAnswerTimeout SetPumpAnswerTimeout = nullptr;
    TCreateSerialMutex CreateSerialMutex = nullptr;
    TGetCommunicationMutex GetCommunicationMutex = nullptr;
    TReleaseCommunicationMutex ReleaseCommunicationMutex = nullptr;
    TSerialSend SerialSend = nullptr;
    TReadFromSerialSendThread ReadFromSerialSendThread = nullptr;
    TCreateSerialSendThread CreateSerialSendThread = nullptr;
    TKillSerialSend KillSerialSend = nullptr;
};

// The cells of the process.
const TTurbexEntryPoints& TurbexEntryPoints();

// Loads the library and binds its entry points. An empty path takes the
// library from the folder in OptionDir of the installation key; a missing
// key raises Exception "Quelvo not properly installed. He3 Registry section
// missing.". False (cells unchanged) when OptionDir is not an absolute
// folder, the library cannot be loaded or refuses to attach.
bool BindPumpLibrary(const QString& Path);
// BindPumpLibrary with an empty path. Every pump driver calls it when it is
// constructed; loading again reuses the library that is already loaded.
bool LoadPumpLibrary();
// Detaches from the library and lets go of it; the cells become null. The
// library itself stays in the process (it is linked not to unload), so a later
// load attaches the same copy again. A reset of the process-wide objects
// (platform/process_wide.h) does the same.
void UnloadPumpLibrary();

// The message box the library shows when it cannot open the port (text,
// caption). Programs with windows install theirs; without one the message
// goes to standard error.
using TPumpLibraryMessageBox = std::function<void(const QString& text, const QString& caption)>;
void SetPumpLibraryMessageBox(TPumpLibraryMessageBox messageBox);

// Tests: replaces the cells for the life of the object (a fake library).
class ScopedTurbexEntryPoints {
public:
    explicit ScopedTurbexEntryPoints(const TTurbexEntryPoints& fake);
    ~ScopedTurbexEntryPoints();
    ScopedTurbexEntryPoints(const ScopedTurbexEntryPoints&) = delete;
    ScopedTurbexEntryPoints& operator=(const ScopedTurbexEntryPoints&) = delete;

private:
    TTurbexEntryPoints m_saved;
};
