#pragma once
// The console's automation object: the host application creates it to
// activate the option, hand over its option handle, choose the real module or
// the simulator, redirect temperature set points and ask for the temperature
// status. TOption holds what the methods do; TOptionBusObject serves it on
// the session bus to the one connection that created it.

#include "platform/automation_server.h"

#include <QDBusContext>
#include <QObject>
#include <QString>
#include <functional>

// What the automation object needs of the console around it (the main window).
class IOptionConsole {
public:
    virtual ~IOptionConsole() = default;
    // The engine exists and is enabled (controlling, not in stand-by).
    virtual bool EngineEnabled() = 0;
    // The engine exists: it was made with the hardware it runs on.
    virtual bool EngineCreated() = 0;
    // FormClose: timer off, engine freed, host told, crash record deleted,
    // host object released. Called inside an engine tick, the console runs
    // it when the tick returns; in the middle of a call to the host, once
    // that is answered.
    virtual void CloseConsole() = 0;
    // Brings the window up for the refusal message and back to normal.
    virtual void ShowDeactivationRefused(const QString& text) = 0;
};

// Host set points outside this range are refused (kelvin).
inline constexpr double kMinRedirectSetPoint = 0.0;
inline constexpr double kMaxRedirectSetPoint = 400.0;

// Started for a creation, the console waits this long for the host's Install
// before its engine starts without one.
inline constexpr int kInstallWaitSeconds = 10;

// The methods answer at once, also while the console waits for the host
// (it serves its calls meanwhile); what a call asks of the engine or the
// hardware runs outside any call that waits (platform/bus_call.h).
class TOption {
public:
    explicit TOption(IOptionConsole& console);

    // Every method answers Value; a failure raises (the caller gets an error reply).
    qint32 SubmitDatafile(const QString& szDatafile, qint32 lmode);
    qint32 CommandMessage(qint32 lMsgId, qint32 lParam, qint32 wParam);
    qint32 Install(qint32 hOption, qint32 hWnd, qint32 bSimulate);
    qint32 InstallEx(qint32 hOption, qint32 hWnd, qint32 bSimulate, quint64 simFlags);
    qint32 Uninstall();
    qint32 Configure();
    qint32 GetTemperature(double& fTemperature, qint32& iStatus);
    qint32 SetTemperature(double dSetpoint, double dRate, qint32 iApproach);

    // How Install reaches the host application (tests replace it).
    using TConnectHost = std::function<bool()>;
    void SetConnectHost(TConnectHost connect) { m_connectHost = std::move(connect); }
    // Runs after every successful Install (the console times its first tick by it).
    std::function<void()> Installed;

private:
    IOptionConsole& m_console;
    TConnectHost m_connectHost;
};

// IOption on the session bus (interface org.quelvo.IOption at /Option).
// Methods answer Value first, then the final values of by-reference
// arguments; calls from any connection but the creator's are refused.
class TOptionBusObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quelvo.IOption")
public:
    TOptionBusObject(TOption& option, const platform::AutomationClassFactory& factory, QObject* parent = nullptr);

public slots:
    int SubmitDatafile(const QString& szDatafile, int lmode);
    int CommandMessage(int lMsgId, int lParam, int wParam);
    int Install(int hOption, int hWnd, int bSimulate);
    int Uninstall();
    int Configure();
    int GetTemperature(double fTemperature, int iStatus, double& fTemperatureOut, int& iStatusOut);
    int SetTemperature(double dSetpoint, double dRate, int iApproach);
    int InstallEx(int hOption, int hWnd, int bSimulate, qulonglong simFlags);

private:
    // Runs a method for the creator; anything else, or an exception, becomes
    // an error reply.
    int Serve(const std::function<int()>& method);

    TOption& m_option;
    const platform::AutomationClassFactory& m_factory;
};
