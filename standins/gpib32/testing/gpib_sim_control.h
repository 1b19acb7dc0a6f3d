/*
 * The constructor loads the library or throws std::runtime_error carrying the loader's text, then
 * binds each control through Require. Tests then call the public pointers directly, and the
 * command log is read only through Log(), which keeps the raw reader's buffer handling in one
 * place.
 */
#pragma once
// Test access to the GPIB library stand-in's controls: loads the same library
// file the program loads (one simulated meter per process) and looks up the
// GpibSim_ entry points that only tests use.

#include "platform/dynamic_library.h"

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

namespace gpib_testing {

class GpibSimControl {
public:
    explicit GpibSimControl(const QString& path) {
        if (!m_lib.Load(path))
            throw std::runtime_error(m_lib.ErrorText().toStdString());
        Reset = m_lib.Require<void (*)()>("GpibSim_Reset");
        SetIdentity = m_lib.Require<void (*)(const char*)>("GpibSim_SetIdentity");
        AddFetchAnswer = m_lib.Require<void (*)(const char*)>("GpibSim_AddFetchAnswer");
        AddReading = m_lib.Require<void (*)(double, double)>("GpibSim_AddReading");
        SetAbsent = m_lib.Require<void (*)(int)>("GpibSim_SetAbsent");
        SetNeverReady = m_lib.Require<void (*)(int)>("GpibSim_SetNeverReady");
        FailNextTransfer = m_lib.Require<void (*)(int)>("GpibSim_FailNextTransfer");
        SetTimeoutMs = m_lib.Require<void (*)(int)>("GpibSim_SetTimeoutMs");
        IsOnline = m_lib.Require<int (*)()>("GpibSim_IsOnline");
        ClearLog = m_lib.Require<void (*)()>("GpibSim_ClearLog");
        m_readLog = m_lib.Require<int (*)(char*, int)>("GpibSim_ReadLog");
    }
    // Asks for the length first (a null buffer copies nothing and answers the full length), then
    // reads with room for the closing NUL: a log "*IDN?\nFETC?\n" has length 12 and needs 13
    // bytes. Splitting leaves an empty string after the final newline, and removeAll drops it
    // along with any empty lines.
    QStringList Log() {
        const int n = m_readLog(nullptr, 0);
        std::vector<char> buf(size_t(n) + 1);
        m_readLog(buf.data(), n + 1);
        QStringList lines = QString::fromLatin1(buf.data()).split(QLatin1Char('\n'));
        lines.removeAll(QString());
        return lines;
    }

    void (*Reset)() = nullptr;
    void (*SetIdentity)(const char*) = nullptr;
    void (*AddFetchAnswer)(const char*) = nullptr;
    void (*AddReading)(double, double) = nullptr;
    void (*SetAbsent)(int) = nullptr;
    void (*SetNeverReady)(int) = nullptr;
    void (*FailNextTransfer)(int) = nullptr;
    void (*SetTimeoutMs)(int) = nullptr;
    int (*IsOnline)() = nullptr;
    void (*ClearLog)() = nullptr;

private:
    platform::DynamicLibrary m_lib;
    int (*m_readLog)(char*, int) = nullptr;
};

} // namespace gpib_testing
