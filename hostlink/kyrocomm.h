#pragma once
// The binding of the host communication library ("kyrocomm.dll", on Linux
// libkyrocomm.so in the install folder): one table of its entry points per
// process, filled at the first host transfer. Users read the cells through
// HostEntryPoints() on every call (never copy them), so a later binding is
// seen at once, and test a cell before calling it.

#include <QString>

namespace kyrocomm {

// The library's entry points, C calling convention. A window is addressed by
// the text of a platform window handle (NUL-terminated).
using TGpibTrigger = int (*)(int device, int* status);
using TGetDevice = int (*)(const char* name);
using TSetSRQTimeout = int (*)(int timeoutMs);
using TGpibSend = int (*)(int device, const char* command, int commandLength, char* reply, int replySize,
                          int* replyLength, int* hostError, char* errorText, int errorTextSize, int reserved,
                          int timeoutMs);
using TRegisterForAdvisories = int (*)(const char* window, unsigned message, int reserved);
using TUnregisterFromAdvisories = int (*)(int handle);
using TRegisterForRedirects = int (*)(const char* window, unsigned message, int reserved);
using TUnregisterFromRedirects = int (*)(int handle);
using TGetCommunicationMutex = int (*)(int timeoutMs);
using TReleaseCommunicationMutex = int (*)();

struct THostEntryPoints {
    TGpibTrigger GpibTrigger = nullptr;
    TGetDevice GetDevice = nullptr;
    TSetSRQTimeout SetSRQTimeout = nullptr;
    TGpibSend GpibSend = nullptr;
    TRegisterForAdvisories RegisterForAdvisories = nullptr;
    TUnregisterFromAdvisories UnregisterFromAdvisories = nullptr;
    TRegisterForRedirects RegisterForRedirects = nullptr;
    TUnregisterFromRedirects UnregisterFromRedirects = nullptr;
    TGetCommunicationMutex GetCommunicationMutex = nullptr;
    TReleaseCommunicationMutex ReleaseCommunicationMutex = nullptr;
};

// The process's one table (all null until bound).
const THostEntryPoints& HostEntryPoints();

// False: BindHostLibrary(""). True: the library simulator's routines go into
// the eight cells other than the two communication-lock cells.
void SelectHostLink(bool Simulate);

// Loads the library once; repeated calls cost nothing. An empty name means
// "kyrocomm.dll". A name is taken from the install folder unless it is an
// absolute path. Raises Exception "<name> couldn't be loaded" on failure,
// leaving the handle and the cells as they were. A missing entry point leaves
// its cell null.
void BindHostLibrary(const QString& Name);

// Unloads the library and empties the cells that pointed into it; cells that
// hold the simulator's routines (SelectHostLink(true)) stay.
void FreeHostLibrary();

bool HostLibraryLoaded();
// Absolute path of the library that BindHostLibrary("") loads.
QString HostLibraryPath();
// Why the last load failed (empty after a successful one).
QString HostLibraryLoadError();

// The GpibSend cell, or ELibraryError "Entry point GpibSend not found in
// <path>" when the loaded library lacks it: a transfer never calls an empty cell.
TGpibSend RequireGpibSend();

} // namespace kyrocomm
