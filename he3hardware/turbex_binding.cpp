#include "he3hardware/turbex_binding.h"

#include "platform/dynamic_library.h"
#include "platform/errors.h"
#include "platform/process_wide.h"
#include "platform/registry.h"
#include "platform/window_messages.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <cstdio>
#include <memory>

namespace {

struct TBinding {
    std::unique_ptr<platform::DynamicLibrary> module;
    TTurbexEntryPoints cells;
    TPumpLibraryMessageBox messageBox;
};

TBinding& Binding() {
    // Never destroyed: the library's threads may outlive exit handlers. A
    // reset of the process-wide objects unloads the library.
    static TBinding* binding = [] {
        platform::detail::EnrollProcessWide([] {
            UnloadPumpLibrary();
            SetPumpLibraryMessageBox(nullptr);
        });
        return new TBinding;
    }();
    return *binding;
}

void LibraryMessageBox(const char* text, const char* caption) {
    const QString t = QString::fromLocal8Bit(text ? text : "");
    const QString c = QString::fromLocal8Bit(caption ? caption : "");
    if (Binding().messageBox)
        Binding().messageBox(t, c);
    else
        std::fprintf(stderr, "%s: %s\n", qPrintable(c), qPrintable(t));
}

// A window handle given to the library is the address of a MessageWindow;
// the polling threads post from their own thread, so the message is queued
// onto the window's thread.
void LibraryPostMessage(void* hwnd, uint32_t msg, intptr_t wParam, intptr_t lParam) {
    auto* window = static_cast<platform::MessageWindow*>(hwnd);
    if (!window)
        return;
    QPointer<platform::MessageWindow> target(window);
    QMetaObject::invokeMethod(
        window,
        [target, msg, wParam, lParam] {
            if (target)
                target->Dispatch(msg, qint64(wParam), qint64(lParam));
        },
        Qt::QueuedConnection);
}

const TurbexHostServices kServices{&LibraryMessageBox, &LibraryPostMessage};

template <typename Fn>
void Bind(platform::DynamicLibrary& library, Fn& cell, const char* name) {
    cell = library.Resolve<Fn>(name);
}

} // namespace

const TTurbexEntryPoints& TurbexEntryPoints() { return Binding().cells; }

bool BindPumpLibrary(const QString& Path) {
    QString path = Path;
    if (path.isEmpty()) {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (!reg.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\Veltrane\\He3\\Configuration")))
            throw Exception(QStringLiteral("Quelvo not properly installed. He3 Registry section missing."));
        const QString optionDir =
            reg.ValueExists(QStringLiteral("OptionDir")) ? reg.ReadString(QStringLiteral("OptionDir")) : QString();
        // An empty or relative folder would load whatever lies in the root
        // or the working folder.
        if (optionDir.isEmpty() || !QDir::isAbsolutePath(optionDir))
            return false;
        path = platform::JoinPath(optionDir, platform::MapLibraryName(QStringLiteral("Turbex.dll")));
    }

    auto library = std::make_unique<platform::DynamicLibrary>();
    if (!library->Load(path)) {
        std::fprintf(stderr, "Turbex: %s\n", qPrintable(library->ErrorText()));
        return false;
    }
    // The library sets itself up for the process on its first attach and
    // answers later attaches with that first result.
    const auto attach = library->Resolve<TTurbexAttach>("TurbexAttach");
    if (!attach || attach(&kServices) == kTurbexAttachFailed)
        return false;

    TBinding& b = Binding();
    Bind(*library, b.cells.SetPumpAnswerTimeout, "SetPumpAnswerTimeout");
    Bind(*library, b.cells.CreateSerialMutex, "CreateSerialMutex");
    Bind(*library, b.cells.GetCommunicationMutex, "GetCommunicationMutex");
    Bind(*library, b.cells.ReleaseCommunicationMutex, "ReleaseCommunicationMutex");
    Bind(*library, b.cells.SerialSend, "SerialSend");
    Bind(*library, b.cells.ReadFromSerialSendThread, "ReadFromSerialSendThread");
    Bind(*library, b.cells.CreateSerialSendThread, "CreateSerialSendThread");
    Bind(*library, b.cells.KillSerialSend, "KillSerialSend");
    // The new handle replaces the old one; the loader keeps one copy of the
    // library as long as either is held, so nothing is unloaded here.
    b.module = std::move(library);
    return true;
}

bool LoadPumpLibrary() { return BindPumpLibrary(QString()); }

void UnloadPumpLibrary() {
    TBinding& b = Binding();
    if (!b.module)
        return;
    b.cells = TTurbexEntryPoints{};
    const auto detach = b.module->Resolve<TTurbexDetach>("TurbexDetach");
    if (detach && detach() != 0) {
        // A polling thread did not stop in time and may still run library
        // code: the library must stay mapped.
        (void)b.module.release();
        return;
    }
    b.module.reset();
}

void SetPumpLibraryMessageBox(TPumpLibraryMessageBox messageBox) { Binding().messageBox = std::move(messageBox); }

ScopedTurbexEntryPoints::ScopedTurbexEntryPoints(const TTurbexEntryPoints& fake) : m_saved(Binding().cells) {
    Binding().cells = fake;
}

ScopedTurbexEntryPoints::~ScopedTurbexEntryPoints() { Binding().cells = m_saved; }
