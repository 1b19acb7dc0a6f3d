/*
 * Implements the host control application's automation object and a test-control object that are
 * served over the session bus. Each host method first copies its inputs to its outputs and then
 * calls Enter. Enter refuses callers of another user, logs the call, runs any one-shot callback or
 * hang armed for that method, answers an injected failure with an error, and advances the
 * simulated state. The main and base temperatures follow Ramp, the field follows the same linear
 * step inline, and the chamber follows THostChamber. A one-second timer also advances them between
 * calls. TessaroTestControl checks its caller the same way, then forwards to the host, calls the
 * option object or posts window messages.
 */
#include "standins/tessaro/tessaro_host.h"

#include "platform/automation.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/session_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace standin {

namespace {

// Status codes the host answers: 0 done.
constexpr int kOk = 0;
// Temperature status codes of the host controller.
constexpr int kTsStable = 1;
// Answered while a temperature is still moving toward its set point.
constexpr int kTsChasing = 6;
// Posted by PostCloseRequest to the option's window.
constexpr quint32 kCloseRequest = 0x8109;
// The limit for each call into the option, and for finding and messaging the console window.
constexpr int kOptionCallTimeoutMs = 30000;
// The console's main window.
const QString kConsoleCaption = QStringLiteral("Helium-3");

// Fifteen significant digits, so the logged numbers read as given: 0.1 logs as "0.1" and 1e-5 logs
// as "1e-05".
QString Num(double v) { return QString::number(v, 'g', 15); }

} // namespace

// Moves Value toward SetPoint by Rate per minute of elapsed time, never past it. The first call
// only stamps the time, and a rate of zero or less jumps straight to the set point. Example: Rate
// 2 with 30000 ms elapsed gives a step of 1.0, so Value 10 lands on SetPoint 10.5, but with
// SetPoint 15 it becomes 11.
void Ramp::Advance(qint64 nowMs) {
    if (LastMs < 0 || Rate <= 0) {
        LastMs = nowMs;
        if (Rate <= 0)
            Value = SetPoint;
        return;
    }
    const double step = Rate * double(nowMs - LastMs) / 60000.0;
    LastMs = nowMs;
    if (std::fabs(SetPoint - Value) <= step)
        Value = SetPoint;
    else
        Value += SetPoint > Value ? step : -step;
}

// The 1e-9 tolerance covers rounding in the comparison. Advance itself lands exactly on SetPoint
// once the remaining gap fits in one step.
bool Ramp::AtSetPoint() const { return std::fabs(SetPoint - Value) < 1e-9; }

// The timer keeps the ramps and the system thermometer moving even when nobody calls. The first
// Advance stamps the start time for the ramps.
TessaroHost::TessaroHost(HostModel model, QObject* parent) : QObject(parent), m_model(model) {
    constexpr int kPublishMs = 1000;
    connect(&m_publishTimer, &QTimer::timeout, this, [this] { Advance(); });
    m_publishTimer.start(kPublishMs);
    Advance();
}

// The common start of every automation method. On false the caller has already been refused, or an
// error reply has been sent, and the method returns 0 with outputs equal to its inputs; the error
// reply, not the return value, carries the failure.
bool TessaroHost::Enter(const char* method, const QString& args) {
    const QString line = QStringLiteral("%1(%2)").arg(QLatin1String(method), args);
    // The caller is checked before Record, so a refused call never reaches the call log.
    if (!platform::SenderIsSameUser(connection(), message().service())) {
        std::fprintf(stderr, "tessaro-standin: refused %s from %s\n", qPrintable(line),
                     qPrintable(message().service()));
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Calls are accepted from the own user only"));
        return false;
    }
    Record(line);
    // The armed name is compared with the lower-cased method name and cleared before the callback
    // runs. It therefore fires once, and a nested call of the same method does not fire it again.
    if (!m_callBackOn.isEmpty() && m_callBackOn == QString::fromLatin1(method).toLower()) {
        m_callBackOn.clear();
        CallBack();
    }
    if (!m_hangOn.isEmpty() && m_hangOn == QString::fromLatin1(method).toLower()) {
        // Cleared before sleeping, so only the next call of this method hangs. The hang is logged
        // as "hang:Method".
        m_hangOn.clear();
        Record(QStringLiteral("hang:%1").arg(QLatin1String(method)));
        // Real time, whatever clock the host runs on: the caller's wait for
        // an answer is.
        QThread::msleep(static_cast<unsigned long>(std::max(m_hangMs, 0)));
    }
    // Injected failures last until they are cleared, unlike the one-shot callback and hang. Both
    // of those still run before the failure reply is sent.
    const auto it = m_failures.constFind(QString::fromLatin1(method).toLower());
    if (it != m_failures.constEnd()) {
        sendErrorReply(QLatin1String(platform::kAutomationErrorName), it.value());
        return false;
    }
    // The state is brought up to the current time only for calls that go on to answer.
    Advance();
    return true;
}

// For methods listed by AnswerNoNumber the reading becomes NaN. The lookup uses the lower-cased
// name, as Enter does.
double TessaroHost::Measured(const char* method, double value) const {
    return m_noNumber.contains(QString::fromLatin1(method).toLower()) ? std::numeric_limits<double>::quiet_NaN()
                                                                      : value;
}

// Calls the option and then the console while a host call is still open, which relies on serving
// calls while waiting. Both outcomes are logged: the temperature and status or the failure text,
// then the message result or the error.
void TessaroHost::CallBack() {
    // Placeholders for the by-reference outputs, which CallOption may write back into args.
    QVariantList args{0.0, 0};
    const QString answer = CallOption(QStringLiteral("GetTemperature"), args);
    Record(QStringLiteral("callback:GetTemperature=%1")
               .arg(answer.startsWith(QLatin1String("failed"))
                        ? answer
                        : QStringLiteral("%1,%2").arg(args.value(0).toDouble()).arg(args.value(1).toInt())));
    const platform::WindowHandle console = platform::FindWindowByCaption(kConsoleCaption, kOptionCallTimeoutMs);
    const platform::SendResult sent = platform::SendMessage(console, 0, 0, 0, kOptionCallTimeoutMs);
    Record(QStringLiteral("callback:window=%1").arg(sent.Ok ? QString::number(sent.Result) : sent.Error));
}

// Each line is flushed at once, so a test reading the file sees it while the host runs.
void TessaroHost::Record(const QString& line) {
    m_log.append(line);
    if (m_callStream) {
        std::fprintf(m_callStream, "%s\n", qPrintable(line));
        std::fflush(m_callStream);
    }
}

// Reads the clock once, so the ramps and the field all advance to the same instant. A pinned main
// temperature is not ramped.
void TessaroHost::Advance() {
    const qint64 now = platform::Clock().MonotonicMs();
    if (!m_mainPinned)
        m_main.Advance(now);
    m_base.Advance(now);
    // The system thermometer (GetDiagTemp 0) reads the base system's temperature.
    m_systemTemperature.Write(m_base.Value);
    // Follows the same rule as Ramp::Advance. With a positive rate, the first call only stamps the
    // time below. A rate of zero or less jumps to the set point.
    if (m_fieldLastMs >= 0 && m_fieldRate > 0) {
        const double step = m_fieldRate * double(now - m_fieldLastMs) / 60000.0;
        m_field =
            std::fabs(m_fieldSet - m_field) <= step ? m_fieldSet : m_field + (m_fieldSet > m_field ? step : -step);
    } else if (m_fieldRate <= 0) {
        m_field = m_fieldSet;
    }
    // The time is stamped in every case, so a rate set later counts from now and not from an old
    // time.
    m_fieldLastMs = now;
}

// Pinning freezes the main value: Advance skips it, and GetTemperature answers the pinned status
// instead of comparing with the set point. Nothing here unpins it.
void TessaroHost::PinMainTemperature(double value, int status) {
    m_mainPinned = true;
    m_main.Value = value;
    m_pinnedStatus = status;
}

// One line per component in the form optionId,component,cobIdCtrl,cobIdDisp,pidMode, such as
// "3,2,384,512,0". The lines are sorted as text, so the order does not depend on the container.
QStringList TessaroHost::Redirects() const {
    QStringList out;
    for (auto it = m_redirects.constBegin(); it != m_redirects.constEnd(); ++it)
        out.append(QStringLiteral("%1,%2,%3,%4,%5")
                       .arg(it->optionId)
                       .arg(it.key())
                       .arg(it->cobIdCtrl)
                       .arg(it->cobIdDisp)
                       .arg(it->pidMode));
    out.sort();
    return out;
}

QString TessaroHost::OperatorSetTemperature(double temp, double rate, int mode) {
    Record(QStringLiteral("operator:SetTemperature(%1,%2,%3)").arg(Num(temp), Num(rate)).arg(mode));
    // The host's main set point is the operator's, also while the option
    // controls: the console reads it back (GetTemperatureSetpoints) as the
    // target of its helium-3 loop and when it hands the control back.
    Advance();
    m_main.SetPoint = temp;
    m_main.Rate = rate;
    m_main.Mode = mode;
    // Without a registered redirect option the set point stays with the host. Otherwise the option
    // is created if needed and the same three values are forwarded to it.
    if (m_redirOption == 0)
        return QStringLiteral("kept");
    const QString created = CreateOption();
    if (created.startsWith(QLatin1String("failed")))
        return QStringLiteral("forward failed: %1").arg(created.mid(8));
    QVariantList args{temp, rate, mode};
    const QString answer = CallOption(QStringLiteral("SetTemperature"), args);
    if (answer.startsWith(QLatin1String("failed")))
        return QStringLiteral("forward failed: %1").arg(answer.mid(8));
    return QStringLiteral("forwarded");
}

// Creates the option object once; later calls keep it and answer "kept". An exception becomes
// "failed: " plus its text, which is the form callers test with startsWith.
QString TessaroHost::CreateOption() {
    if (!m_option.IsEmpty())
        return QStringLiteral("kept");
    try {
        m_option = platform::CreateOleObject(QStringLiteral("Cryostan.Option"));
        Record(QStringLiteral("option:created"));
        return QStringLiteral("created");
    } catch (const std::exception& e) {
        return QStringLiteral("failed: %1").arg(QString::fromUtf8(e.what()));
    }
}

// args is taken by reference, so the option method's by-reference parameters come back in it. The
// answer is the call's result as text.
QString TessaroHost::CallOption(const QString& method, QVariantList& args) {
    if (m_option.IsEmpty())
        return QStringLiteral("failed: no option object");
    try {
        // The console answers between its engine's ticks; give a busy one time.
        return m_option.Invoke(method, args, kOptionCallTimeoutMs).toString();
    } catch (const std::exception& e) {
        return QStringLiteral("failed: %1").arg(QString::fromUtf8(e.what()));
    }
}

// Shared by the main and base set-point methods. The outputs echo the arguments. The ramp takes
// the new values only after Enter succeeds, and its Value moves toward them on later Advance
// calls.
int TessaroHost::SetRamp(const char* method, Ramp& ramp, double temp, double rate, int mode, double& tempOut,
                         double& rateOut, int& modeOut) {
    tempOut = temp;
    rateOut = rate;
    modeOut = mode;
    if (!Enter(method, QStringLiteral("%1,%2,%3").arg(Num(temp), Num(rate)).arg(mode)))
        return 0;
    ramp.SetPoint = temp;
    ramp.Rate = rate;
    ramp.Mode = mode;
    return kOk;
}

// Answers the stored set point, rate and mode rather than the current value. If Enter fails, the
// outputs keep the caller's inputs.
int TessaroHost::GetRamp(const char* method, const Ramp& ramp, double temp, double rate, int mode, double& tempOut,
                         double& rateOut, int& modeOut) {
    tempOut = temp;
    rateOut = rate;
    modeOut = mode;
    if (!Enter(method, QString()))
        return 0;
    tempOut = ramp.SetPoint;
    rateOut = ramp.Rate;
    modeOut = ramp.Mode;
    return kOk;
}

int TessaroHost::SetTemperature(double temp, double rate, int mode, double& tempOut, double& rateOut, int& modeOut) {
    return SetRamp("SetTemperature", m_main, temp, rate, mode, tempOut, rateOut, modeOut);
}

int TessaroHost::GetTemperatureSetpoints(double temp, double rate, int mode, double& tempOut, double& rateOut,
                                         int& modeOut) {
    return GetRamp("GetTemperatureSetpoints", m_main, temp, rate, mode, tempOut, rateOut, modeOut);
}

int TessaroHost::BaseSys_SetTemperature(double temp, double rate, int mode, double& tempOut, double& rateOut,
                                        int& modeOut) {
    return SetRamp("BaseSys_SetTemperature", m_base, temp, rate, mode, tempOut, rateOut, modeOut);
}

int TessaroHost::BaseSys_GetTemperatureSetpoint(double temp, double rate, int mode, double& tempOut, double& rateOut,
                                                int& modeOut) {
    return GetRamp("BaseSys_GetTemperatureSetpoint", m_base, temp, rate, mode, tempOut, rateOut, modeOut);
}

int TessaroHost::GetTemperature(double temp, int state, double& tempOut, int& stateOut) {
    tempOut = temp;
    stateOut = state;
    if (!Enter("GetTemperature", QString()))
        return 0;
    tempOut = m_main.Value;
    // A pinned status wins. Otherwise the status is 1 once the value sits on its set point and 6
    // while it still ramps.
    stateOut = m_mainPinned ? m_pinnedStatus : (m_main.AtSetPoint() ? kTsStable : kTsChasing);
    return kOk;
}

int TessaroHost::GetChamberTemp(double temp, int state, double& tempOut, int& stateOut) {
    tempOut = temp;
    stateOut = state;
    if (!Enter("GetChamberTemp", QString()))
        return 0;
    tempOut = m_base.Value;
    // A non-negative m_chamberStatus is answered as given. A negative one lets the base ramp
    // decide between stable and chasing.
    stateOut = m_chamberStatus >= 0 ? m_chamberStatus : (m_base.AtSetPoint() ? kTsStable : kTsChasing);
    return kOk;
}

int TessaroHost::GetDiagTemp(int thermNo, double temp, int& thermNoOut, double& tempOut) {
    thermNoOut = thermNo;
    tempOut = temp;
    if (!Enter("GetDiagTemp", QString::number(thermNo)))
        return 0;
    // 0 the system thermometer, 1 the neck, a little warmer than the system.
    tempOut = thermNo == 1 ? m_base.Value + 2.0 : m_base.Value;
    // Applied after the thermometer is chosen, so AnswerNoNumber for GetDiagTemp turns both
    // thermometers into NaN.
    tempOut = Measured("GetDiagTemp", tempOut);
    return kOk;
}

int TessaroHost::SetField(double field, double rate, int approach, int mode, double& fieldOut, double& rateOut,
                          int& approachOut, int& modeOut) {
    fieldOut = field;
    rateOut = rate;
    approachOut = approach;
    modeOut = mode;
    if (!Enter("SetField", QStringLiteral("%1,%2,%3,%4").arg(Num(field), Num(rate)).arg(approach).arg(mode)))
        return 0;
    // The field starts moving toward the new set point at the next Advance, at this rate per
    // minute.
    m_fieldSet = field;
    m_fieldRate = rate;
    m_fieldApproach = approach;
    m_fieldMode = mode;
    return kOk;
}

int TessaroHost::GetFieldSetpoints(double field, double rate, int approach, int mode, double& fieldOut, double& rateOut,
                                   int& approachOut, int& modeOut) {
    fieldOut = field;
    rateOut = rate;
    approachOut = approach;
    modeOut = mode;
    if (!Enter("GetFieldSetpoints", QString()))
        return 0;
    fieldOut = m_fieldSet;
    rateOut = m_fieldRate;
    approachOut = m_fieldApproach;
    modeOut = m_fieldMode;
    return kOk;
}

int TessaroHost::GetField(double field, int state, double& fieldOut, int& stateOut) {
    fieldOut = field;
    stateOut = state;
    if (!Enter("GetField", QString()))
        return 0;
    fieldOut = Measured("GetField", m_field);
    // The state is 0 once the field equals its set point within 1e-9 and 1 while it ramps. It
    // comes from the true field even when the reading is NaN.
    stateOut = std::fabs(m_field - m_fieldSet) < 1e-9 ? 0 : 1; // holding, ramping
    return kOk;
}

int TessaroHost::SetChamber(int state, int& stateOut) {
    stateOut = state;
    if (!Enter("SetChamber", QString::number(state)))
        return 0;
    // An unknown command is answered with an automation error, and the chamber is left as it was.
    if (!m_chamber.Command(state, platform::Clock().MonotonicMs()))
        sendErrorReply(QLatin1String(platform::kAutomationErrorName),
                       QStringLiteral("Unknown chamber command %1").arg(state));
    return kOk;
}

int TessaroHost::GetChamber(int state, int& stateOut) {
    stateOut = state;
    if (!Enter("GetChamber", QString()))
        return 0;
    stateOut = m_chamber.Status(platform::Clock().MonotonicMs());
    return kOk;
}

int TessaroHost::GetPressure(double pressure, int units, double& pressureOut, int& unitsOut) {
    pressureOut = pressure;
    unitsOut = units;
    if (!Enter("GetPressure", QString()))
        return 0;
    // The chamber is advanced to the current time before its pressure is read, and that pressure
    // can still be replaced by NaN.
    pressureOut = Measured("GetPressure", m_chamber.Pressure(platform::Clock().MonotonicMs()));
    unitsOut = THostChamber::kPressureUnits;
    return kOk;
}

int TessaroHost::GetTempLimits(double minTemp, double maxTemp, double minRate, double maxRate, double& minTempOut,
                               double& maxTempOut, double& minRateOut, double& maxRateOut) {
    minTempOut = minTemp;
    maxTempOut = maxTemp;
    minRateOut = minRate;
    maxRateOut = maxRate;
    if (!Enter("GetTempLimits", QString()))
        return 0;
    // Fixed limits, the same for every caller and model.
    minTempOut = 1.8;
    maxTempOut = 400.0;
    minRateOut = 0.01;
    maxRateOut = 20.0;
    return kOk;
}

int TessaroHost::SetOptionTempLimits(int optionActive, double minT, double maxT, double minRate, double maxRate,
                                     int& optionActiveOut, double& minTOut, double& maxTOut, double& minRateOut,
                                     double& maxRateOut) {
    optionActiveOut = optionActive;
    minTOut = minT;
    maxTOut = maxT;
    minRateOut = minRate;
    maxRateOut = maxRate;
    if (!Enter(
            "SetOptionTempLimits",
            QStringLiteral("%1,%2,%3,%4,%5").arg(optionActive).arg(Num(minT), Num(maxT), Num(minRate), Num(maxRate))))
        return 0;
    // Stored as given, without any check against GetTempLimits.
    m_optionActive = optionActive;
    m_optMinT = minT;
    m_optMaxT = maxT;
    m_optMinRate = minRate;
    m_optMaxRate = maxRate;
    return kOk;
}

int TessaroHost::RegisterTempSetpointRedir(int optionId, int& optionIdOut) {
    optionIdOut = optionId;
    if (!Enter("RegisterTempSetpointRedir", QString::number(optionId)))
        return 0;
    // A non-zero id makes OperatorSetTemperature forward to the option. Registering 0 turns
    // forwarding off.
    m_redirOption = optionId;
    return kOk;
}

int TessaroHost::RegisterRedirect(int optionId, int component, int cobIdCtrl, int cobIdDisp, int& optionIdOut,
                                  int& componentOut, int& cobIdCtrlOut, int& cobIdDispOut) {
    optionIdOut = optionId;
    componentOut = component;
    cobIdCtrlOut = cobIdCtrl;
    cobIdDispOut = cobIdDisp;
    if (!Enter("RegisterRedirect",
               QStringLiteral("%1,%2,%3,%4").arg(optionId).arg(component).arg(cobIdCtrl).arg(cobIdDisp)))
        return 0;
    // A later registration for the same component replaces the earlier one. RegisterRedirect
    // stores pidMode 0.
    m_redirects.insert(component, Redirect{optionId, cobIdCtrl, cobIdDisp, 0});
    return kOk;
}

int TessaroHost::RegisterRedirectEx(int optionId, int component, int cobIdCtrl, int cobIdDisp, int pidMode,
                                    int& optionIdOut, int& componentOut, int& cobIdCtrlOut, int& cobIdDispOut,
                                    int& pidModeOut) {
    optionIdOut = optionId;
    componentOut = component;
    cobIdCtrlOut = cobIdCtrl;
    cobIdDispOut = cobIdDisp;
    pidModeOut = pidMode;
    if (!Enter(
            "RegisterRedirectEx",
            QStringLiteral("%1,%2,%3,%4,%5").arg(optionId).arg(component).arg(cobIdCtrl).arg(cobIdDisp).arg(pidMode)))
        return 0;
    m_redirects.insert(component, Redirect{optionId, cobIdCtrl, cobIdDisp, pidMode});
    return kOk;
}

int TessaroHost::UnregisterRedirect(int optionId, int component, int& optionIdOut, int& componentOut) {
    optionIdOut = optionId;
    componentOut = component;
    if (!Enter("UnregisterRedirect", QStringLiteral("%1,%2").arg(optionId).arg(component)))
        return 0;
    // Removes by component alone, whatever optionId is passed.
    m_redirects.remove(component);
    return kOk;
}

int TessaroHost::DisplayGraph(int optHandle, const QString& szDatafilePath, int& optHandleOut) {
    optHandleOut = optHandle;
    if (!Enter("DisplayGraph", QStringLiteral("%1,%2").arg(optHandle).arg(szDatafilePath)))
        return 0;
    // Only logs the call; nothing is displayed.
    return kOk;
}

// Holds the host and window without owning them, so both must outlive this object, as they do in
// main.
TessaroTestControl::TessaroTestControl(TessaroHost* host, platform::MessageWindow* window, QObject* parent)
    : QObject(parent), m_host(host), m_window(window) {}

// Uses the same caller check as Enter. On refusal it sends AccessDenied, and the forwarding
// methods return an empty value, 0 or false.
bool TessaroTestControl::Allowed() {
    if (platform::SenderIsSameUser(connection(), message().service()))
        return true;
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Calls are accepted from the own user only"));
    return false;
}

void TessaroTestControl::RecordMessage(quint32 msg, qint64 wParam, qint64 lParam) {
    // Every window message is kept as "msg,wParam,lParam" for ReceivedMessages and echoed to
    // stderr.
    m_messages.append(QStringLiteral("%1,%2,%3").arg(msg).arg(wParam).arg(lParam));
    std::fprintf(stderr, "tessaro-standin: message $%X (%lld, %lld)\n", msg, static_cast<long long>(wParam),
                 static_cast<long long>(lParam));
}

void TessaroTestControl::InjectFailure(const QString& method, const QString& message) {
    if (Allowed())
        m_host->InjectFailure(method, message);
}
void TessaroTestControl::AnswerNoNumber(const QString& method) {
    if (Allowed())
        m_host->AnswerNoNumber(method);
}
void TessaroTestControl::ClearFailures() {
    if (Allowed())
        m_host->ClearFailures();
}
QStringList TessaroTestControl::CallLog() { return Allowed() ? m_host->Log() : QStringList(); }
void TessaroTestControl::ClearLog() {
    if (Allowed())
        m_host->ClearLog();
}
QStringList TessaroTestControl::ReceivedMessages() { return Allowed() ? m_messages : QStringList(); }
QString TessaroTestControl::WindowHandle() { return Allowed() ? m_window->Handle().ToText() : QString(); }
void TessaroTestControl::PinChamberStatus(int status) {
    if (Allowed())
        m_host->PinChamberStatus(status);
}
void TessaroTestControl::PinMainTemperature(double value, int status) {
    if (Allowed())
        m_host->PinMainTemperature(value, status);
}
QString TessaroTestControl::OperatorSetTemperature(double temp, double rate, int mode) {
    return Allowed() ? m_host->OperatorSetTemperature(temp, rate, mode) : QString();
}
int TessaroTestControl::RedirectOption() { return Allowed() ? m_host->RedirectOption() : 0; }
QStringList TessaroTestControl::Redirects() { return Allowed() ? m_host->Redirects() : QStringList(); }

// An empty handle text means reading OptionHandle from the registry, as a number or a string
// depending on its stored type. A missing key, a missing value or a read exception gives false.
// Otherwise the result says whether the post succeeded.
bool TessaroTestControl::PostCloseRequest(const QString& handleText) {
    if (!Allowed())
        return false;
    QString text = handleText;
    if (text.isEmpty()) {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        if (!reg.OpenKeyReadOnly(QStringLiteral("SOFTWARE\\Veltrane\\He3\\Configuration")))
            return false;
        try {
            const auto type = reg.GetDataType(QStringLiteral("OptionHandle"));
            if (!type)
                return false;
            text = *type == platform::RegValueType::Integer
                       ? QString::number(reg.ReadInteger(QStringLiteral("OptionHandle")))
                       : reg.ReadString(QStringLiteral("OptionHandle"));
        } catch (const std::exception&) {
            return false;
        }
    }
    return platform::PostMessage(platform::WindowHandle::FromText(text), kCloseRequest, 0, 0);
}

QString TessaroTestControl::CreateOption() { return Allowed() ? m_host->CreateOption() : QString(); }
// args is taken by value, so the values CallOption writes back are discarded and only the result
// text returns.
QString TessaroTestControl::OptionCall(const QString& method, QVariantList args) {
    return Allowed() ? m_host->CallOption(method, args) : QString();
}
QString TessaroTestControl::OptionInstall(int hOption, int hWnd, int bSimulate) {
    return OptionCall(QStringLiteral("Install"), {hOption, hWnd, bSimulate});
}
QString TessaroTestControl::OptionInstallEx(int hOption, int hWnd, int bSimulate, qulonglong simFlags) {
    return OptionCall(QStringLiteral("InstallEx"), {hOption, hWnd, bSimulate, simFlags});
}
QString TessaroTestControl::OptionUninstall() { return OptionCall(QStringLiteral("Uninstall"), {}); }
QString TessaroTestControl::OptionSetTemperature(double setPoint, double rate, int approach) {
    return OptionCall(QStringLiteral("SetTemperature"), {setPoint, rate, approach});
}
QString TessaroTestControl::OptionGetTemperature() {
    if (!Allowed())
        return QString();
    QVariantList args{0.0, 0};
    const QString answer = m_host->CallOption(QStringLiteral("GetTemperature"), args);
    if (answer.startsWith(QLatin1String("failed")))
        return answer;
    // Reads the by-reference outputs from args: a temperature of 4.2 with status 1 gives "4.2,1".
    return QStringLiteral("%1,%2").arg(args.value(0).toDouble()).arg(args.value(1).toInt());
}
void TessaroTestControl::ReleaseOption() {
    if (Allowed())
        m_host->ReleaseOption();
}

void TessaroTestControl::CallBackOnNextCall(const QString& method) {
    if (Allowed())
        m_host->CallBackOnNextCall(method);
}

void TessaroTestControl::HangOnNextCall(const QString& method, int ms) {
    if (Allowed())
        m_host->HangOnNextCall(method, ms);
}

// Queued, so the reply to Quit goes out before the event loop stops.
void TessaroTestControl::Quit() {
    if (Allowed())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace standin
