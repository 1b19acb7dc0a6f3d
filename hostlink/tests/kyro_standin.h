/*
 * Tests hold one KyroStandIn while the code under test talks to the same library, and call its
 * public function pointers directly to script answers and read back commands. The constructor
 * binds the default host library first and only then asks HostLibraryPath() for the file to load,
 * raising ELibraryError if loading fails. It then looks up each test function and calls Reset. The
 * destructor calls Reset again, so each instance starts and ends with the library reset.
 */
#pragma once
// Test access to the host communication library stand-in: its test-control
// entry points, looked up in the same loaded library the binding uses.

#include "hostlink/kyrocomm.h"
#include "platform/dynamic_library.h"
#include "platform/errors.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

class KyroStandIn {
public:
    using RedirectHook = void (*)(const char*, unsigned, long long, long long);

    KyroStandIn() {
        // Binding must come first: HostLibraryPath() is read only after it.
        kyrocomm::BindHostLibrary(QString());
        if (!m_lib.Load(kyrocomm::HostLibraryPath()))
            throw ELibraryError(m_lib.ErrorText());
        Reset = m_lib.Require<void (*)()>("KyroTest_Reset");
        QueueOutcome =
            m_lib.Require<void (*)(const char*, const char*, int, int, const char*)>("KyroTest_QueueOutcome");
        SetAnswer = m_lib.Require<void (*)(const char*, const char*)>("KyroTest_SetAnswer");
        SetItem = m_lib.Require<void (*)(int, const char*)>("KyroTest_SetItem");
        SetStatusWord = m_lib.Require<void (*)(int)>("KyroTest_SetStatusWord");
        CommandCount = m_lib.Require<int (*)()>("KyroTest_CommandCount");
        CommandText = m_lib.Require<int (*)(int, char*, int)>("KyroTest_CommandText");
        ClearCommands = m_lib.Require<void (*)()>("KyroTest_ClearCommands");
        SetRedirectHook = m_lib.Require<void (*)(RedirectHook)>("KyroTest_SetRedirectHook");
        TriggerRedirect = m_lib.Require<int (*)(long long)>("KyroTest_TriggerRedirect");
        SetBusLockName = m_lib.Require<void (*)(const char*)>("KyroTest_SetBusLockName");
        SetClock = m_lib.Require<void (*)(long long (*)())>("KyroTest_SetClock");
        Reset();
    }
    ~KyroStandIn() { Reset(); }

    // The commands sent since the last clear, in order.
    QStringList Commands() const {
        // Each command is copied into a 4096-byte buffer and decoded as Latin-1. CommandCount is
        // called again on every pass of the loop.
        QStringList out;
        for (int i = 0; i < CommandCount(); ++i) {
            char buf[4096];
            CommandText(i, buf, sizeof buf);
            out << QString::fromLatin1(buf);
        }
        return out;
    }

    void (*Reset)() = nullptr;
    void (*QueueOutcome)(const char*, const char*, int, int, const char*) = nullptr;
    void (*SetAnswer)(const char*, const char*) = nullptr;
    void (*SetItem)(int, const char*) = nullptr;
    void (*SetStatusWord)(int) = nullptr;
    int (*CommandCount)() = nullptr;
    int (*CommandText)(int, char*, int) = nullptr;
    void (*ClearCommands)() = nullptr;
    void (*SetRedirectHook)(RedirectHook) = nullptr;
    int (*TriggerRedirect)(long long) = nullptr;
    void (*SetBusLockName)(const char*) = nullptr;
    // The controller's time for its monitors (null: its own); a reset puts its own back.
    void (*SetClock)(long long (*)()) = nullptr;

private:
    platform::DynamicLibrary m_lib;
};
