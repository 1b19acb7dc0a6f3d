#include "console/option_object.h"

#include "console/he3_configuration.h"
#include "console/state_engine.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"
#include "he3hardware/he3_console_flags.h"
#include "hostlink/tessaro_interface.h"
#include "platform/automation.h"
#include "platform/bus_call.h"
#include "platform/errors.h"

#include <cmath>

namespace {

// Bit of InstallEx's simFlags that asks for the simulated insert.
constexpr quint64 kSimulateFlag = 0x8000;

} // namespace

TOption::TOption(IOptionConsole& console)
    : m_console(console), m_connectHost([] { return hostlink::ConnectNivoraHost(); }) {}

qint32 TOption::SubmitDatafile(const QString&, qint32) { return 0; }
qint32 TOption::CommandMessage(qint32, qint32, qint32) { return 0; }
qint32 TOption::Configure() { return 0; }

qint32 TOption::Install(qint32 hOption, qint32, qint32 bSimulate) {
    // The engine takes the hardware and the activation when it is made: an
    // Install after that would answer success and change nothing.
    if (m_console.EngineCreated())
        throw EOleSysError(QStringLiteral("Install: the He3 engine has started already; the option must be installed "
                                          "within %1 s of its creation. Release the option and create it again.")
                               .arg(kInstallWaitSeconds));
    // The console registers for the host's set points under this handle, and
    // to the host 0 ends that redirection: the option would be installed
    // but no set point would ever reach it.
    if (hOption == 0)
        throw EOleSysError(QStringLiteral("Install: option handle 0 is no option's handle (the host takes 0 as the "
                                          "end of set-point redirection); install with the handle the host gave "
                                          "the option"));
    theHe3ConsoleFlags().HostOptionHandle = hOption;
    // A host that is not running cannot activate the option: the call fails
    // and nothing changes, as when the connection raises.
    if (!m_connectHost())
        throw EOleSysError(QStringLiteral("Install: the Nivora host application does not run"));
    SetActivatedByHost(true);
    SetHe3HardwareType((bSimulate & 0xFFFF) != 0 ? 4 : 3);
    if (Installed)
        Installed();
    return 0;
}

qint32 TOption::InstallEx(qint32 hOption, qint32 hWnd, qint32 bSimulate, quint64 simFlags) {
    const qint32 simulate = (bSimulate & ~0xFFFF) | ((simFlags & kSimulateFlag) != 0 ? 1 : 0);
    return Install(hOption, hWnd, simulate);
}

qint32 TOption::Uninstall() {
    if (!m_console.EngineEnabled()) {
        m_console.CloseConsole();
        return 1;
    }
    m_console.ShowDeactivationRefused(QStringLiteral("Cryostan must be shut-down before de-activation."));
    return 0;
}

qint32 TOption::GetTemperature(double& fTemperature, qint32& iStatus) {
    THe3_Base* hardware = theHe3Hardware();
    if (!hardware)
        throw EOleSysError(QStringLiteral("GetTemperature: the console has no hardware object"));
    fTemperature = 0.0;
    iStatus = static_cast<qint32>(hardware->GetTemperatureStatus()) & 0x7F;
    // A set point that waits in the request box (the host's, or the one a
    // crash record restored) is not applied yet: whatever the status says
    // of the set point before it, the insert is not near nor stable at this one.
    const TUser* user = theUser();
    if (user && user->HaveNewSetPoint() && (iStatus == tsNear || iStatus == tsStable))
        iStatus = tsChasing;
    return 0;
}

qint32 TOption::SetTemperature(double dSetpoint, double dRate, qint32 iApproach) {
    if (!std::isfinite(dSetpoint) || dSetpoint < kMinRedirectSetPoint || dSetpoint > kMaxRedirectSetPoint)
        throw EConvertError(QStringLiteral("SetTemperature: set point %1 K is outside %2 to %3 K")
                                .arg(dSetpoint)
                                .arg(kMinRedirectSetPoint)
                                .arg(kMaxRedirectSetPoint));
    if (!std::isfinite(dRate))
        throw EConvertError(QStringLiteral("SetTemperature: the rate is no number"));
    // The back-end may be in the middle of a host call that reads or writes
    // the set point: the new one is taken up once no call waits.
    platform::RunOutsideCalls([dSetpoint, dRate, iApproach] {
        THe3ConsoleFlags& flags = theHe3ConsoleFlags();
        flags.RedirectSetPoint = dSetpoint;
        flags.RedirectRampRate = dRate;
        flags.RedirectApproachCode = iApproach;
        if (THe3_Base* hardware = theHe3Hardware())
            hardware->HandleRedirects(0);
    });
    return 0;
}

TOptionBusObject::TOptionBusObject(TOption& option, const platform::AutomationClassFactory& factory, QObject* parent)
    : QObject(parent), m_option(option), m_factory(factory) {}

int TOptionBusObject::Serve(const std::function<int()>& method) {
    if (!m_factory.IsCreator(message())) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("The option object serves its creator only"));
        return 0;
    }
    try {
        return method();
    } catch (const std::exception& e) {
        sendErrorReply(QLatin1String(platform::kAutomationErrorName), QString::fromUtf8(e.what()));
    } catch (...) {
        sendErrorReply(QLatin1String(platform::kAutomationErrorName), QStringLiteral("Unexpected failure"));
    }
    return 0;
}

int TOptionBusObject::SubmitDatafile(const QString& szDatafile, int lmode) {
    return Serve([&] { return m_option.SubmitDatafile(szDatafile, lmode); });
}
int TOptionBusObject::CommandMessage(int lMsgId, int lParam, int wParam) {
    return Serve([&] { return m_option.CommandMessage(lMsgId, lParam, wParam); });
}
int TOptionBusObject::Install(int hOption, int hWnd, int bSimulate) {
    return Serve([&] { return m_option.Install(hOption, hWnd, bSimulate); });
}
int TOptionBusObject::Uninstall() {
    return Serve([&] { return m_option.Uninstall(); });
}
int TOptionBusObject::Configure() {
    return Serve([&] { return m_option.Configure(); });
}
int TOptionBusObject::GetTemperature(double fTemperature, int iStatus, double& fTemperatureOut, int& iStatusOut) {
    fTemperatureOut = fTemperature;
    iStatusOut = iStatus;
    return Serve([&] {
        double t = fTemperature;
        qint32 s = iStatus;
        const int value = m_option.GetTemperature(t, s);
        fTemperatureOut = t;
        iStatusOut = s;
        return value;
    });
}
int TOptionBusObject::SetTemperature(double dSetpoint, double dRate, int iApproach) {
    return Serve([&] { return m_option.SetTemperature(dSetpoint, dRate, iApproach); });
}
int TOptionBusObject::InstallEx(int hOption, int hWnd, int bSimulate, qulonglong simFlags) {
    return Serve([&] { return m_option.InstallEx(hOption, hWnd, bSimulate, simFlags); });
}
