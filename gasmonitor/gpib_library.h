#pragma once
// The binding of the GPIB board library ("GPIB-32.DLL", on Linux
// libgpib32.so in the install folder): one table of its entry points per
// process, bound at the program's start and freed at its end. Tests can put a
// table of their own in place.

#include <QString>

namespace gpib {

struct TGpibEntryPoints {
    int* user_ibsta = nullptr;
    int* user_iberr = nullptr;
    long* user_ibcntl = nullptr;
    int (*ibdev)(int board, int pad, int sad, int tmo, int eot, int eos) = nullptr;
    int (*ibwrt)(int ud, const void* buf, long cnt) = nullptr;
    int (*ibrd)(int ud, void* buf, long cnt) = nullptr;
    int (*ibonl)(int ud, int v) = nullptr;
    int (*ibclr)(int ud) = nullptr;
    int (*ibloc)(int ud) = nullptr;
    int (*iblines)(int ud, short* result) = nullptr;
    int (*ibfindA)(const char* name) = nullptr;
    int (*ibrsp)(int ud, char* spr) = nullptr;
    int (*ibwait)(int ud, int mask) = nullptr;
};

constexpr int kErr = 0x8000;
constexpr int kTimo = 0x4000;
constexpr int kRqs = 0x0800;

// The bound table, or nullptr when the library is not loaded.
const TGpibEntryPoints* GpibEntryPoints();
// Puts a table in place (tests); nullptr: none.
void SetGpibEntryPoints(const TGpibEntryPoints* table);

// Loads the library from the install folder (or the path given) and binds
// its thirteen names. A library that is not there answers an empty text and
// leaves nothing bound; a library that lacks a name is freed again and the
// message to show is answered.
QString BindGpibLibrary(const QString& path = QString());
void FreeGpibLibrary();
QString GpibLibraryPath();

} // namespace gpib
