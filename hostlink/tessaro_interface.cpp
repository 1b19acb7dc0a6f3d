/*
 * Wraps the methods of an external host program, reached through an automation object that
 * HostAutomation() keeps in a process-wide slot. A connect function first checks that the host's
 * process is running, then creates the object by its program identifier. Each TTessaro method
 * packs its arguments into a variant list and goes through Call; for output parameters it reads
 * the values back from that list afterwards. ReleaseHost clears the object and then runs a
 * server-release callback set earlier with SetAutomationServerRelease; the gasmonitor variant
 * skips that callback.
 */
#include "hostlink/tessaro_interface.h"

#include "platform/errors.h"
#include "platform/process_list.h"
#include "platform/process_wide.h"

#include <cmath>
#include <memory>

namespace hostlink {

namespace {

const QString kKyroProcess = QStringLiteral("KyroTrv.exe");
const QString kNivoraProcess = QStringLiteral("Nivora.exe");
const QString kKyroProgId = QStringLiteral("ZV.TESSARO.KYRO.1");
const QString kNivoraProgId = QStringLiteral("ZV.TESSARO.NIVORA.1");

// Stays empty until SetAutomationServerRelease stores a callback; an empty one is skipped at
// release.
std::function<void()>& ServerRelease() {
    static platform::ProcessWide<std::function<void()>> slot([] { return std::make_unique<std::function<void()>>(); });
    return slot.Ref();
}

// theTessaro, SetTheTessaro and ResetTheTessaro all go through this one slot.
platform::ProcessWide<TTessaro>& TessaroSlot() {
    static platform::ProcessWide<TTessaro> slot([] { return std::make_unique<TTessaro>(); });
    return slot;
}

// An exception of the system's base class whose message gained the method
// name; keeps the class name the operator sees.
class EReraised : public Exception {
public:
    // Only the class name and the new message reach the base constructor; nothing else from e is
    // passed on.
    EReraised(const Exception& e, const QString& message) : Exception(e.ClassName().toLatin1().constData(), message) {}
};

// The host answers its status as a number; anything else counts as 0.
qint32 StatusOf(const QVariant& v) {
    bool ok = false;
    const double d = v.toDouble(&ok);
    // The range check keeps the cast defined: NaN, infinity or a value outside qint32, such as
    // 3e9, gives 0. Otherwise 2.6 becomes 3 under the default rounding mode.
    if (!ok || !std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0)
        return 0;
    return static_cast<qint32>(std::nearbyint(d));
}

bool ConnectNivora() {
    if (!ProcessExists(kNivoraProcess))
        return false;
    // Clearing first means a failed creation leaves no earlier object behind. Unlike
    // ConnectKyroHost, creation errors reach the caller after the slot is cleared.
    HostAutomation().Clear();
    try {
        HostAutomation() = platform::CreateOleObject(kNivoraProgId);
    } catch (...) {
        HostAutomation().Clear();
        throw;
    }
    return !HostAutomation().IsEmpty();
}

} // namespace

platform::AutomationObject& HostAutomation() {
    static platform::ProcessWide<platform::AutomationObject> slot(
        [] { return std::make_unique<platform::AutomationObject>(); });
    return slot.Ref();
}

qint32& HostErrorCount() {
    static platform::ProcessWide<qint32> slot([] { return std::make_unique<qint32>(0); });
    return slot.Ref();
}

bool ProcessExists(const QString& ExeName) { return !platform::FindProcessesByName(ExeName).isEmpty(); }

bool ConnectKyroHost() {
    if (!ProcessExists(kKyroProcess))
        return false;
    // Any failure to create the object is turned into false, with the slot cleared.
    try {
        HostAutomation() = platform::CreateOleObject(kKyroProgId);
        return true;
    } catch (...) {
        HostAutomation().Clear();
        return false;
    }
}

bool ConnectNivoraHost() { return ConnectNivora(); }

namespace {

// The gas monitor serves no automation object, so it has no server to release.
void ReleaseHostObject(bool releaseServer) {
    // With no object held, the server-release callback is not run either.
    if (HostAutomation().IsEmpty())
        return;
    try {
        HostAutomation().Clear();
        if (releaseServer && ServerRelease())
            ServerRelease()();
    } catch (...) {
        // Closing down: nothing to report to.
    }
}

} // namespace

void ReleaseHost() { ReleaseHostObject(true); }

void SetAutomationServerRelease(std::function<void()> release) { ServerRelease() = std::move(release); }

int TTessaro::Call(const char* name, QVariantList& args) {
    try {
        const QVariant result = HostAutomation().Invoke(QString::fromLatin1(name), args);
        // The status is kept in m_iError and returned. Any successful invoke resets the shared
        // error counter, whatever status it returned.
        m_iError = StatusOf(result);
        HostErrorCount() = 0;
        return m_iError;
    } catch (const EOleSysError& e) {
        throw EOleSysError(e.Message() + QStringLiteral("; ") + QLatin1String(name) + QStringLiteral("()"));
    } catch (const Exception& e) {
        throw EReraised(e, e.Message() + QStringLiteral("; ") + QLatin1String(name) + QStringLiteral("()"));
    }
}

int TTessaro::RegisterRedirect(int optionId, int component, int cob_id_ctrl, int cob_id_disp) {
    QVariantList a{optionId, component, cob_id_ctrl, cob_id_disp};
    return Call("RegisterRedirect", a);
}

int TTessaro::RegisterRedirectEx(int optionId, int component, int cob_id_ctrl, int cob_id_disp, int PIDmode) {
    QVariantList a{optionId, component, cob_id_ctrl, cob_id_disp, PIDmode};
    return Call("RegisterRedirectEx", a);
}

int TTessaro::UnregisterRedirect(int optionId, int component) {
    QVariantList a{optionId, component};
    return Call("UnregisterRedirect", a);
}

int TTessaro::SetOptionTempLimits(int OptionActive, float MinT, float MaxT, float MinRate, float MaxRate) {
    QVariantList a{OptionActive, MinT, MaxT, MinRate, MaxRate};
    return Call("SetOptionTempLimits", a);
}

int TTessaro::DisplayGraph(int optHandle, const QString& szDatafilePath) {
    QVariantList a{optHandle, szDatafilePath};
    return Call("DisplayGraph", a);
}

int TTessaro::SetTemperature(double temp, double rate, int mode) {
    QVariantList a{temp, rate, mode};
    return Call("SetTemperature", a);
}

int TTessaro::GetTemperatureSetpoints(double& temp, double& rate, int& mode) {
    // The current values fill the list so each parameter has a position; after the call, each
    // output is read back from its position.
    QVariantList a{temp, rate, mode};
    const int r = Call("GetTemperatureSetpoints", a);
    temp = a[0].toDouble();
    rate = a[1].toDouble();
    mode = a[2].toInt();
    return r;
}

int TTessaro::GetTemperature(double& temp, int& state) {
    QVariantList a{temp, state};
    const int r = Call("GetTemperature", a);
    temp = a[0].toDouble();
    state = a[1].toInt();
    return r;
}

int TTessaro::BaseSys_SetTemperature(double temp, double rate, int mode) {
    QVariantList a{temp, rate, mode};
    return Call("BaseSys_SetTemperature", a);
}

int TTessaro::GetChamberTemp(double& temp, int& state) {
    QVariantList a{temp, state};
    const int r = Call("GetChamberTemp", a);
    temp = a[0].toDouble();
    state = a[1].toInt();
    return r;
}

int TTessaro::SetField(double field, double rate, int approach, int mode) {
    QVariantList a{field, rate, approach, mode};
    return Call("SetField", a);
}

int TTessaro::GetFieldSetpoints(double& field, double& rate, int& approach, int& mode) {
    QVariantList a{field, rate, approach, mode};
    const int r = Call("GetFieldSetpoints", a);
    field = a[0].toDouble();
    rate = a[1].toDouble();
    approach = a[2].toInt();
    mode = a[3].toInt();
    return r;
}

int TTessaro::GetField(double& field, int& state) {
    QVariantList a{field, state};
    const int r = Call("GetField", a);
    field = a[0].toDouble();
    state = a[1].toInt();
    return r;
}

int TTessaro::SetChamber(int state) {
    QVariantList a{state};
    return Call("SetChamber", a);
}

int TTessaro::GetChamber(int& state) {
    QVariantList a{state};
    const int r = Call("GetChamber", a);
    state = a[0].toInt();
    return r;
}

int TTessaro::GetPressure(double& pressure, int& units) {
    QVariantList a{pressure, units};
    const int r = Call("GetPressure", a);
    pressure = a[0].toDouble();
    units = a[1].toInt();
    return r;
}

int TTessaro::GetDiagTemp(int therm_no, double& temp) {
    // therm_no is input only, so only position 1 is read back.
    QVariantList a{therm_no, temp};
    const int r = Call("GetDiagTemp", a);
    temp = a[1].toDouble();
    return r;
}

int TTessaro::BaseSys_GetTemperatureSetpoint(double& temp, double& rate, int& mode) {
    QVariantList a{temp, rate, mode};
    const int r = Call("BaseSys_GetTemperatureSetpoint", a);
    temp = a[0].toDouble();
    rate = a[1].toDouble();
    mode = a[2].toInt();
    return r;
}

int TTessaro::GetTempLimits(double& dMinTemp, double& dMaxTemp, double& dMinRate, double& dMaxRate) {
    QVariantList a{dMinTemp, dMaxTemp, dMinRate, dMaxRate};
    const int r = Call("GetTempLimits", a);
    dMinTemp = a[0].toDouble();
    dMaxTemp = a[1].toDouble();
    dMinRate = a[2].toDouble();
    dMaxRate = a[3].toDouble();
    return r;
}

int TTessaro::RegisterTempSetpointRedir(int optionId) {
    QVariantList a{optionId};
    return Call("RegisterTempSetpointRedir", a);
}

TTessaro* theTessaro() { return TessaroSlot().Get(); }
void SetTheTessaro(std::unique_ptr<TTessaro> tessaro) { TessaroSlot().Set(std::move(tessaro)); }
void ResetTheTessaro() { TessaroSlot().Reset(); }

// Destroys the shared TTessaro, then clears the object without running the server-release
// callback.
void FreeTessaro() {
    ResetTheTessaro();
    HostAutomation().Clear();
}

namespace gasmonitor {

bool ConnectNivoraHost() { return ConnectNivora(); }

// Passing false means this build never runs the server-release callback.
void ReleaseHost() { ReleaseHostObject(false); }

} // namespace gasmonitor

} // namespace hostlink
