/*
 * Keeps one process-wide binding of the GPIB library: the loaded library, a table of its resolved
 * entry points, and the pointer to the table in force. Binding frees any earlier binding first and
 * publishes the table only when all thirteen names resolve. Freeing clears the pointer only while
 * it points at the table bound here, so a table put in place by SetGpibEntryPoints survives it.
 */
#include "gasmonitor/gpib_library.h"

#include "platform/dynamic_library.h"

#include <QLoggingCategory>
#include <memory>

// The trace of the library's binding: silent unless a logging rule
// asks for it (QT_LOGGING_RULES="quelvo.gpib.debug=true").
Q_LOGGING_CATEGORY(lcGpibLibrary, "quelvo.gpib", QtInfoMsg)

namespace gpib {

namespace {

// Current is nullptr, &Table, or a table from outside; the function pointers in Table point into
// Library's code.
struct TBinding {
    std::unique_ptr<platform::DynamicLibrary> Library;
    TGpibEntryPoints Table;
    const TGpibEntryPoints* Current = nullptr;
};

// A function-local static, built on its first call.
TBinding& Binding() {
    static TBinding binding;
    return binding;
}

} // namespace

const TGpibEntryPoints* GpibEntryPoints() { return Binding().Current; }

void SetGpibEntryPoints(const TGpibEntryPoints* table) { Binding().Current = table; }

QString GpibLibraryPath() {
    return platform::JoinPath(platform::InstallFolder(), platform::MapLibraryName(QStringLiteral("GPIB-32.DLL")));
}

QString BindGpibLibrary(const QString& path) {
    FreeGpibLibrary();
    TBinding& b = Binding();
    qCDebug(lcGpibLibrary) << "Loading GPIB-32 dll ...";
    auto lib = std::make_unique<platform::DynamicLibrary>();
    // A failed load answers the same empty text as success, and Current stays as Free left it;
    // only GpibEntryPoints() tells the two cases apart.
    if (!lib->Load(path.isEmpty() ? GpibLibraryPath() : path))
        return QString();
    qCDebug(lcGpibLibrary).noquote() << "Loaded GPIB-32.dll. HInst = " + lib->Path();
    TGpibEntryPoints t;
    t.user_ibsta = lib->Resolve<int*>("user_ibsta");
    t.user_iberr = lib->Resolve<int*>("user_iberr");
    t.user_ibcntl = lib->Resolve<long*>("user_ibcntl");
    t.ibdev = lib->Resolve<decltype(t.ibdev)>("ibdev");
    t.ibwrt = lib->Resolve<decltype(t.ibwrt)>("ibwrt");
    t.ibrd = lib->Resolve<decltype(t.ibrd)>("ibrd");
    t.ibonl = lib->Resolve<decltype(t.ibonl)>("ibonl");
    t.ibclr = lib->Resolve<decltype(t.ibclr)>("ibclr");
    t.ibloc = lib->Resolve<decltype(t.ibloc)>("ibloc");
    t.iblines = lib->Resolve<decltype(t.iblines)>("iblines");
    t.ibfindA = lib->Resolve<decltype(t.ibfindA)>("ibfindA");
    t.ibrsp = lib->Resolve<decltype(t.ibrsp)>("ibrsp");
    t.ibwait = lib->Resolve<decltype(t.ibwait)>("ibwait");
    // When a name is missing, lib goes out of scope and unloads the library, and the binding stays
    // empty.
    if (!t.user_ibsta || !t.user_iberr || !t.user_ibcntl || !t.ibdev || !t.ibwrt || !t.ibrd || !t.ibonl || !t.ibclr ||
        !t.ibloc || !t.iblines || !t.ibfindA || !t.ibrsp || !t.ibwait)
        return QStringLiteral(
            "Could not find some required dll entry in GPIB-32.DLL while Initializing LCR GPIB Communications");
    // The table is stored only after every check passes, so Current never points at a half-filled
    // table.
    b.Library = std::move(lib);
    b.Table = t;
    b.Current = &b.Table;
    return QString();
}

void FreeGpibLibrary() {
    TBinding& b = Binding();
    if (b.Current == &b.Table)
        b.Current = nullptr;
    // The table is emptied before the library is unloaded, so no pointer into unloaded code is
    // left behind.
    b.Table = TGpibEntryPoints();
    b.Library.reset();
}

} // namespace gpib
