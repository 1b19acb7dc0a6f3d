/*
 * Keeps the process's single binding of the host communication library in one Binding, created on
 * first use: the table of entry-point cells, the loaded library and the last load error.
 * SelectHostLink either loads the library through BindHostLibrary or puts the simulator's routines
 * into the cells, and FreeHostLibrary empties the library's cells and unloads it. RequireGpibSend
 * is the check a transfer makes before it calls the GpibSend cell.
 */
#include "hostlink/kyrocomm.h"

#include "hostlink/kyrocomm_sim.h"
#include "platform/dynamic_library.h"
#include "platform/errors.h"
#include "platform/process_wide.h"

#include <memory>

namespace kyrocomm {

namespace {

constexpr char kLibraryName[] = "kyrocomm.dll";

struct Binding {
    THostEntryPoints Cells;
    platform::DynamicLibrary Library;
    QString LoadError;
    ~Binding() { FreeHostLibrary(); }
};

Binding& TheBinding() {
    // The factory runs on the first call only, and every later call returns that same Binding.
    static platform::ProcessWide<Binding> slot([] { return std::make_unique<Binding>(); });
    return slot.Ref();
}

// A name that starts with '/' is used as it stands; any other is mapped with MapLibraryName and
// joined to the install folder.
QString ResolvePath(const QString& name) {
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return platform::JoinPath(platform::InstallFolder(), platform::MapLibraryName(name));
}

} // namespace

const THostEntryPoints& HostEntryPoints() { return TheBinding().Cells; }

// The simulator is created before its routines go into the cells. The two communication-lock cells
// are not touched, so they keep whatever a library load put there or stay null.
void SelectHostLink(bool Simulate) {
    if (!Simulate) {
        BindHostLibrary(QString());
        return;
    }
    THostEntryPoints& cells = TheBinding().Cells;
    kyrocomm_sim::CreateSimulator();
    cells.GpibTrigger = &kyrocomm_sim::SimGpibTrigger;
    cells.GetDevice = &kyrocomm_sim::SimGetDevice;
    cells.SetSRQTimeout = &kyrocomm_sim::SimSetSRQTimeout;
    cells.GpibSend = &kyrocomm_sim::SimGpibSend;
    cells.RegisterForAdvisories = &kyrocomm_sim::SimRegisterForAdvisories;
    cells.UnregisterFromAdvisories = &kyrocomm_sim::SimUnregisterFromAdvisories;
    cells.RegisterForRedirects = &kyrocomm_sim::SimRegisterForRedirects;
    cells.UnregisterFromRedirects = &kyrocomm_sim::SimUnregisterFromRedirects;
}

// Once a library is loaded, a later call returns at once even when it names a different library.
// On failure the cells stay as they were; the error text is kept and the message quotes the name
// before it is resolved.
void BindHostLibrary(const QString& Name) {
    Binding& b = TheBinding();
    if (b.Library.IsLoaded())
        return;
    const QString name = Name.isEmpty() ? QString::fromLatin1(kLibraryName) : Name;
    if (!b.Library.Load(ResolvePath(name))) {
        b.LoadError = b.Library.ErrorText();
        throw Exception(QStringLiteral("%1 couldn't be loaded").arg(name));
    }
    b.LoadError.clear();
    THostEntryPoints& c = b.Cells;
    c.GpibTrigger = b.Library.Resolve<TGpibTrigger>("GpibTrigger");
    c.GetDevice = b.Library.Resolve<TGetDevice>("GetDevice");
    c.SetSRQTimeout = b.Library.Resolve<TSetSRQTimeout>("SetSRQTimeout");
    c.GpibSend = b.Library.Resolve<TGpibSend>("GpibSend");
    c.RegisterForAdvisories = b.Library.Resolve<TRegisterForAdvisories>("RegisterForAdvisories");
    c.UnregisterFromAdvisories = b.Library.Resolve<TUnregisterFromAdvisories>("UnregisterFromAdvisories");
    c.RegisterForRedirects = b.Library.Resolve<TRegisterForRedirects>("RegisterForRedirects");
    c.UnregisterFromRedirects = b.Library.Resolve<TUnregisterFromRedirects>("UnregisterFromRedirects");
    c.GetCommunicationMutex = b.Library.Resolve<TGetCommunicationMutex>("GetCommunicationMutex");
    c.ReleaseCommunicationMutex = b.Library.Resolve<TReleaseCommunicationMutex>("ReleaseCommunicationMutex");
}

void FreeHostLibrary() {
    Binding& b = TheBinding();
    if (!b.Library.IsLoaded())
        return;
    // A cell into the unloaded library would be a call into freed code, so
    // those cells are emptied. The simulator's routines live in the program:
    // the cells that hold them stay.
    THostEntryPoints& c = b.Cells;
    // A cell that holds the simulator's routine keeps it, and any other cell, whether it points
    // into the library or is already null, becomes null.
    auto keepSimulator = [](auto& cell, auto simulator) {
        if (cell != simulator)
            cell = nullptr;
    };
    keepSimulator(c.GpibTrigger, &kyrocomm_sim::SimGpibTrigger);
    keepSimulator(c.GetDevice, &kyrocomm_sim::SimGetDevice);
    keepSimulator(c.SetSRQTimeout, &kyrocomm_sim::SimSetSRQTimeout);
    keepSimulator(c.GpibSend, &kyrocomm_sim::SimGpibSend);
    keepSimulator(c.RegisterForAdvisories, &kyrocomm_sim::SimRegisterForAdvisories);
    keepSimulator(c.UnregisterFromAdvisories, &kyrocomm_sim::SimUnregisterFromAdvisories);
    keepSimulator(c.RegisterForRedirects, &kyrocomm_sim::SimRegisterForRedirects);
    keepSimulator(c.UnregisterFromRedirects, &kyrocomm_sim::SimUnregisterFromRedirects);
    // The simulator has no communication lock: these always come from the library.
    c.GetCommunicationMutex = nullptr;
    c.ReleaseCommunicationMutex = nullptr;
    b.Library.Unload();
}

bool HostLibraryLoaded() { return TheBinding().Library.IsLoaded(); }

QString HostLibraryPath() { return ResolvePath(QString::fromLatin1(kLibraryName)); }

QString HostLibraryLoadError() { return TheBinding().LoadError; }

// The message names the loaded library's path, or only the bare library name when nothing is
// loaded, as when the library was never bound.
TGpibSend RequireGpibSend() {
    const TGpibSend send = TheBinding().Cells.GpibSend;
    if (!send)
        throw ELibraryError(QStringLiteral("Entry point GpibSend not found in %1")
                                .arg(TheBinding().Library.IsLoaded() ? TheBinding().Library.Path()
                                                                     : QString::fromLatin1(kLibraryName)));
    return send;
}

} // namespace kyrocomm
