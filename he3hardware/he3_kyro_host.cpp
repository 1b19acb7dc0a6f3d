/*
 * Holds the host side shared by the back-ends that talk to the controller. It owns the host link,
 * and Host() raises a communication error once its creation has failed. Cached readings are
 * refreshed only while m_bReadNow is set. System parameters that get written keep their first
 * values in m_SavedTPF, and these are written back at destruction in reverse order. Redirected set
 * points arrive as window messages: the redirect window calls HandleRedirects, which reads the
 * host's TEMP? fields into the requested values. Thermometer set-up reads the configuration file,
 * sends MAPDAT and BRIDGE, and then loads the calibration and optional field-correction tables.
 */
#include "he3hardware/he3_kyro_host.h"

#include "hostlink/kyrocomm.h"
#include "hostlink/reply_fields.h"
#include "hostlink/simple_gpib_send.h"
#include "hostlink/table_2d.h"
#include "platform/delphi_datetime.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "platform/window_messages.h"
#include "platform/windows1252.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

// The redirect window's caption, returned by RedirectWindowCaption.
const char kHe3KyroRedirectCaption[] = "He3KYRO_RedirectWindow";
// Default section used by SetupHe3Thermometer and ReadDefaultThermometerSettings.
const char THe3_KyroHost::kThermometerSection[] = "User Thermometer";

namespace {

// Day 36161 of the date-time count is 1 January 1999, the host's epoch.
constexpr double kHostEpochDay = 36161.0;
constexpr double kSecondsPerDay = 86400.0;

// The oldest firmware whose expansion-card commands the back-ends use.
constexpr double kMinimumRevision = 1.694;

// Used both when the controller does not answer and when Host() is called without a host link.
const char kNoHostResponse[] = "No response from the KYRO-4100";

// The host's command language is text of the Windows code page: a script's
// command passes through byte for byte as the original programs sent it.
QByteArray HostBytes(const QString& text) { return platform::ToWindows1252(text); }

// The answer without the ';' that ends it (its last character, whatever it is).
QString LessLastCharacter(const QString& answer) { return answer.left(answer.size() - 1); }

// Delphi's Round: halves go to the even neighbour.
double RoundHalfEven(double value) { return std::nearbyint(value); }

} // namespace

// ---- Redirect window --------------------------------------------------------------

THe3KYRO_RedirectWindow::THe3KYRO_RedirectWindow(const QString& caption) {
    // The handler acts only on WM_HE3_REDIRECT, passing lParam on; every message gets 0 back.
    m_window = std::make_unique<platform::MessageWindow>(caption, [this](quint32 msg, qint64, qint64 lParam) -> qint64 {
        if (msg == WM_HE3_REDIRECT)
            WMRedirect(lParam);
        return 0;
    });
}

THe3KYRO_RedirectWindow::~THe3KYRO_RedirectWindow() = default;

QString THe3KYRO_RedirectWindow::HandleText() const { return m_window->Handle().ToText(); }

QString THe3KYRO_RedirectWindow::Caption() const { return m_window->Caption(); }

// RegRedirects registers the window only when this is true.
bool THe3KYRO_RedirectWindow::Reachable() const { return m_window->IsPublished(); }

// Messages are ignored while no handler is set. The message value is cut to 32 bits and masked
// with AbortTempRedirMask, which RegRedirects refreshes on every call.
void THe3KYRO_RedirectWindow::WMRedirect(qint64 lParam) {
    if (!pHe3KYRORedirMethod)
        return;
    // Nothing may escape into the message loop: a host that fails while a set
    // point is fetched is reported and the window goes on.
    try {
        pHe3KYRORedirMethod(static_cast<qint32>(lParam) & AbortTempRedirMask);
    } catch (const Exception& e) {
        // Exceptions of the platform's own type are reported with their class name and message,
        // and standard ones with their what() text.
        if (pErrorMethod)
            pErrorMethod(e.ClassName() + QStringLiteral("; ") + e.Message());
    } catch (const std::exception& e) {
        if (pErrorMethod)
            pErrorMethod(QString::fromLocal8Bit(e.what()));
    }
}

// ---- Construction ----------------------------------------------------------------

THe3_KyroHost::THe3_KyroHost() {
    // Start values are set before the host link is attempted, so the fields are valid even when
    // construction stops early.
    SetHardwareStartValues();
    dRequestedTemperature = 300.0f;
    HaveNewSetPoint = false;
    BridgeTries = 0;
    m_lTimeTempHe3Stable = 0;
    try {
        // When creation fails, m_Host stays null and the masks keep their defaults, because the
        // function returns before ReadRedirectionMasks.
        m_Host = std::make_unique<TKYRO>();
    } catch (const EKYROCommError&) {
        m_bCriticalError = true;
        m_sErrorMessage = QString::fromLatin1(kNoHostResponse);
        return;
    } catch (const EKYROError&) {
        // Something answers on the bus, but not our controller: for the
        // operator that is the same as no controller.
        m_bCriticalError = true;
        m_sErrorMessage = QString::fromLatin1(kNoHostResponse);
        return;
    } catch (const std::exception&) {
        m_bCriticalError = true;
        m_sErrorMessage = QStringLiteral("kyrocomm.dll could not be loaded");
        return;
    }
    ReadRedirectionMasks();
}

THe3_KyroHost::~THe3_KyroHost() {
    // Restoring must come first because it needs the host link, which is still owned at this
    // point.
    RestoreSavedTPFs();
    try {
        UnRegRedirects();
    } catch (...) {
        // The registration dies with the library anyway.
    }
}

// This check turns every later host call after a failed construction into a communication error
// instead of a null dereference.
TKYRO& THe3_KyroHost::Host() {
    if (!m_Host)
        throw EKYROCommError(QString::fromLatin1(kNoHostResponse));
    return *m_Host;
}

// Entries are popped from the back, so parameters are restored in the reverse order of saving. A
// failed restore is logged and the loop goes on; a failure while logging is swallowed.
void THe3_KyroHost::RestoreSavedTPFs() {
    while (!m_SavedTPF.empty()) {
        const TPF p = m_SavedTPF.back();
        m_SavedTPF.pop_back();
        try {
            HostSend(
                QStringLiteral("$SYSTPF %1,%2,%3,%4;").arg(p.iClass).arg(p.iSection).arg(p.iKey).arg(Real(p.dValue)));
        } catch (const std::exception& e) {
            try {
                WriteLogComment(QStringLiteral("System parameter %1,%2,%3 not restored: %4")
                                    .arg(p.iClass)
                                    .arg(p.iSection)
                                    .arg(p.iKey)
                                    .arg(ExceptionMessage(e)));
            } catch (...) {
            }
        }
    }
}

// ---- Helpers ---------------------------------------------------------------------

QString THe3_KyroHost::Real(double dValue) { return platform::FormatGeneralDot(dValue, platform::kHostFormat); }

// Only finite values larger than float's maximum raise, so 1e39 raises while infinities and NaN
// pass through unchanged.
double THe3_KyroHost::Single(double dValue) {
    if (std::isfinite(dValue) && std::fabs(dValue) > double(std::numeric_limits<float>::max()))
        throw EOverflow(QStringLiteral("Floating point overflow"));
    return dValue;
}

QString THe3_KyroHost::HostQuery(const QString& sCommand) {
    QString answer;
    Host().TrySendStrGetStr(sCommand, answer);
    return answer;
}

// Sends through the same query path and throws the answer away.
void THe3_KyroHost::HostSend(const QString& sCommand) { HostQuery(sCommand); }

// Monitors 0 and 1 of the map channel both get the band s(1+t) to s(1-t). For example, s = 0.5 and
// t = 0.02 give 0.51 and 0.49.
void THe3_KyroHost::SendMonitorCommands(double s) {
    const double t = myHe3TempTol;
    const QString band = Real(s * (1.0 + t)) + QLatin1Char(' ') + Real(s * (1.0 - t)) + QStringLiteral(" 0;");
    const QString map = QString::number(m_iMapChannel);
    HostSend(QStringLiteral("MONITOR ") + map + QStringLiteral(" 0 ") + band);
    HostSend(QStringLiteral("MONITOR ") + map + QStringLiteral(" 1 ") + band);
}

QString THe3_KyroHost::RedirectWindowCaption() const { return QString::fromLatin1(kHe3KyroRedirectCaption); }

// May return null; SendHTPIDSettings checks for it.
const TLinearizationTable* THe3_KyroHost::PIDTable(int iResponseType, int iKind) const {
    return m_PIDTables.Table(iResponseType, iKind);
}

// ---- Temperatures, field, statuses ------------------------------------------------

double THe3_KyroHost::GetTemperatureRate() { return Host().GetTemperatureRate(); }
void THe3_KyroHost::SetTemperatureRate(double dValue) { Host().SetTemperatureRate(dValue); }

// The system heater loop's rate is the second field of the direct set point;
// the other fields go back as the host reported them.
void THe3_KyroHost::WriteSystemTemperatureRate(double dRate) {
    // When the answer has fewer than two fields, a list index error is raised before anything is
    // sent.
    QStringList f = platform::ReadListText(HostQuery(QStringLiteral("DO TEMP?")));
    if (f.size() < 2)
        platform::RaiseListIndexError(1);
    f[1] = Real(dRate);
    HostSend(QStringLiteral("DO TEMP ") + platform::WriteListText(f));
}
double THe3_KyroHost::GetFieldRate() { return Host().GetFieldRate(); }
void THe3_KyroHost::SetFieldRate(double dValue) { Host().SetFieldRate(dValue); }
double THe3_KyroHost::GetFieldSetPoint() { return Host().GetFieldSetPoint(); }
void THe3_KyroHost::SetFieldSetPoint(double dValue) { Host().SetField(dValue); }
double THe3_KyroHost::GetField() { return Host().GetField(); }

// The status and most readings below follow the same pattern: the host is queried only while
// m_bReadNow is set, and otherwise the cached value is returned.
TTempStatusCode THe3_KyroHost::GetTemperatureStatus() {
    if (m_bReadNow)
        m_tTemperatureStatus = Host().GetTemperatureStatus();
    return m_tTemperatureStatus;
}

void THe3_KyroHost::SetTemperatureStatus(TTempStatusCode tStatus) {
    // A change is logged only when it differs from the cached status; the command is sent either
    // way.
    if (tStatus != m_tTemperatureStatus)
        WriteLogComment(QStringLiteral("Main Status set to %1").arg(int(tStatus)));
    Host().SetTemperatureStatus(tStatus);
}

double THe3_KyroHost::GetBaseTemperature() {
    constexpr double kFallback = 1.7;
    try {
        // Unreadable answers come back from GPIB_ReadTPF as -1, so they fall outside 1 to 2 and
        // give 1.7, as does any exception.
        const double v = GPIB_ReadTPF(0, 0, 2);
        if (v < 1.0 || v > 2.0)
            return kFallback;
        return v;
    } catch (const std::exception&) {
        return kFallback;
    }
}

double THe3_KyroHost::SystemTemperature() {
    if (!m_bReadNow)
        return m_dSystemTemperature;
    try {
        // Single raises for out-of-range values, and TempReadFailed then records the failure with
        // its message.
        return TempReadSucceeded(trSystemTemp, Single(Host().GetDatOneFloat(gdSystemTemperature)));
    } catch (const std::exception&) {
        return TempReadFailed(trSystemTemp, QStringLiteral("KYRO-4100 Error - System Thermometer"));
    }
}

double THe3_KyroHost::NeckTemperature() {
    if (!m_bReadNow)
        return m_dNeckTemperature;
    try {
        return TempReadSucceeded(trNeckTemp, Single(Host().GetDatOneFloat(gdNeckTherm)));
    } catch (const std::exception&) {
        return TempReadFailed(trNeckTemp, QStringLiteral("KYRO-4100 Error - Neck Thermometer"));
    }
}

TTempStatusCode THe3_KyroHost::SystemTemperatureStatus() {
    if (!m_bReadNow)
        return m_tSystemTemperatureStatus;
    // Only the low four bits are used. The cache changes only when CheckHostTempStatus accepts the
    // value, but the value read is returned in any case.
    const int status = Host().GetDatOneInt(gdInternalSystemStatus) & 15;
    if (CheckHostTempStatus(status, m_bSystemTempStatusError, QStringLiteral("KYRO-4100 Error - Temperature Status")))
        m_tSystemTemperatureStatus = static_cast<TTempStatusCode>(status);
    return static_cast<TTempStatusCode>(status);
}

QString THe3_KyroHost::TemperatureStatusStr(TTempStatusCode Stat) { return NamedTemperatureStatus(Stat, true); }

int THe3_KyroHost::TimeTempHe3Stable() {
    if (!m_bReadNow)
        return m_lTimeTempHe3Stable;
    // The number is read up to the first ';' or space, so "125 ;" gives 125. Text that is not a
    // number gives 0.
    const QString answer = HostQuery(QStringLiteral("MONTIME? %1;").arg(m_iMapChannel));
    int end = 0;
    while (end < answer.size() && answer[end] != QLatin1Char(';') && answer[end] != QLatin1Char(' '))
        ++end;
    m_lTimeTempHe3Stable = platform::TryParseInt(answer.left(end)).value_or(0);
    return m_lTimeTempHe3Stable;
}

int THe3_KyroHost::MagnetStatus() { return Host().MagnetStatus(); }

int THe3_KyroHost::ChamberStatus() {
    if (m_bReadNow)
        m_iChamberStatus = Host().ChamberStatus();
    return m_iChamberStatus;
}

void THe3_KyroHost::ChamberCommand(TChamberCommand command) { Host().ChamberCommand(command); }

// 999 stands for a pressure that could not be read.
double THe3_KyroHost::ReadChamberPressure() {
    try {
        return Host().GetDatOneFloat(gdPressure);
    } catch (const std::exception&) {
        return 999.0;
    }
}

// ---- Set points ------------------------------------------------------------------

double THe3_KyroHost::GetDirectTemperatureSetPoint() {
    if (m_bReadNow)
        m_dSystemTemperatureSetpoint = Host().GetDirectTemperatureSetPoint();
    return m_dSystemTemperatureSetpoint;
}

void THe3_KyroHost::SetDirectTemperatureSetPoint(double dValue) {
    WriteLogComment(QStringLiteral("System Setpoint changed to ") + Real(dValue));
    // The host takes the set point as a float; the monitor band is then centred on the full double
    // value.
    Host().SetDirectTemperatureSetPoint(static_cast<float>(dValue));
    SendMonitorCommands(dValue);
}

void THe3_KyroHost::SetHe3TempTol(float sValue) {
    myHe3TempTol = sValue;
    const double t = sValue;
    const double s = m_sHe3SetPoint;
    // Only monitor 1 is rewritten, around the set point last written by SetHe3TempSetPoint.
    // Monitor 0 keeps its old band until the next SendMonitorCommands.
    HostSend(QStringLiteral("MONITOR %1 1 ").arg(m_iMapChannel) + Real((1.0 + t) * s) + QLatin1Char(' ') +
             Real((1.0 - t) * s) + QStringLiteral(" 0;"));
}

void THe3_KyroHost::ResetMonitorCounter(float sSetpoint) {
    double s = sSetpoint;
    // -1 asks for the active set point in place of a given one.
    if (sSetpoint == -1.0f)
        s = GetActiveTempSetPoint();
    SendMonitorCommands(s);
}

float THe3_KyroHost::ReadMainTemperatureSetpoint() {
    if (m_bReadNow)
        m_dUserTemperatureSetpoint = Host().GetTemperatureSetPoint();
    return static_cast<float>(m_dUserTemperatureSetpoint);
}

void THe3_KyroHost::WriteMainTemperatureSetpoint(float sValue) { Host().SetTemperatureSetPoint(sValue); }

bool THe3_KyroHost::GetHe3PIDEnabled() {
    if (!m_bReadNow)
        return m_bHe3PIDEnabled;
    // Any first character other than '0' means enabled. An empty answer keeps the cached value.
    const QString answer = HostQuery(QStringLiteral("$EXP_PID?"));
    if (!answer.isEmpty())
        m_bHe3PIDEnabled = answer[0] != QLatin1Char('0');
    return m_bHe3PIDEnabled;
}

// The tank and fill valves are only remembered here; no host command is sent.
bool THe3_KyroHost::GetHe3TankValveOpen() { return m_bTankValveOpen; }
void THe3_KyroHost::SetHe3TankValveOpen(bool bOpen) { m_bTankValveOpen = bOpen; }
bool THe3_KyroHost::GetHe3FillValveOpen() { return m_bFillValveOpen; }
void THe3_KyroHost::SetHe3FillValveOpen(bool bOpen) { m_bFillValveOpen = bOpen; }

// ---- Thermometer on the host's display and as the system thermometer -----------------

void THe3_KyroHost::WriteDisplayHe3Temperature(bool bEnable) {
    // Turning the display on names the map channel; turning it off sends channel 0.
    if (bEnable)
        HostSend(QStringLiteral("$ALT_TEMP %1 380 390;").arg(m_iMapChannel));
    else
        HostSend(QStringLiteral("$ALT_TEMP 0"));
}

void THe3_KyroHost::SetSystemUsingHe3Thermometer(bool bUsing) {
    if (bUsing) {
        Host().UserTempSetup(static_cast<TMDChannel>(m_iMapChannel), 380.0, 390.0);
    } else {
        QByteArray answer;
        // Switching off goes through the single-query helper; its answer is ignored.
        SimpleGPIBSend::SimpleQuery("USERTEMP 0", answer);
    }
}

bool THe3_KyroHost::GetSystemUsingHe3Thermometer() {
    if (!m_bReadNow)
        return m_bSystemUsingHe3Thermometer;
    // The thermometer counts as in use when the channel is a nonzero number and the second field
    // is smaller than the third. Anything else, including fewer than three fields, counts as not
    // in use.
    const QStringList f = platform::ReadListText(LessLastCharacter(HostQuery(QStringLiteral("USERTEMP?"))));
    bool inUse = false;
    if (f.size() >= 3) {
        const auto channel = platform::TryParseInt(f[0]);
        const auto start = ReadRealDot(f[1]);
        const auto end = ReadRealDot(f[2]);
        inUse = channel && *channel != 0 && start && end && *start < *end;
    }
    m_bSystemUsingHe3Thermometer = inUse;
    return inUse;
}

void THe3_KyroHost::WriteHe3ResponseType(int iType) {
    // Only the fourth field is replaced. The ';' removed with the last character is added back
    // when the line is sent.
    QStringList f = platform::ReadListText(LessLastCharacter(HostQuery(QStringLiteral("USERTEMP?"))));
    if (f.size() < 4)
        platform::RaiseListIndexError(3);
    f[3] = QString::number(iType);
    HostSend(QStringLiteral("USERTEMP ") + platform::WriteListText(f) + QLatin1Char(';'));
}

// ---- Tests of the host ------------------------------------------------------------

bool THe3_KyroHost::TestKYRO() {
    QString answer;
    try {
        // A failed query, a missing marker, an empty version or one that reaches the end of the
        // answer all give false. For example, "Rev Number: 1.70 x" passes.
        answer = HostQuery(QStringLiteral("REV?"));
    } catch (const std::exception&) {
        return false;
    }
    const QString marker = QStringLiteral("Rev Number:");
    const qsizetype at = answer.indexOf(marker);
    if (at < 0)
        return false;
    const qsizetype start = at + marker.size();
    qsizetype end = start;
    while (end < answer.size() &&
           (answer[end].isDigit() || answer[end] == QLatin1Char('.') || answer[end] == QLatin1Char(' ')))
        ++end;
    // The version must be followed by something: an answer cut short is not trusted.
    if (end == start || end >= answer.size())
        return false;
    const auto version = ReadRealDot(answer.mid(start, end - start));
    return version && *version >= kMinimumRevision;
}

bool THe3_KyroHost::TestChamber() {
    try {
        const QString answer = HostQuery(QStringLiteral("HIVAC_CNF?"));
        // True when the first character of the answer sorts above '0'. An empty answer or an
        // exception gives false.
        return !answer.isEmpty() && answer[0] > QLatin1Char('0');
    } catch (const std::exception&) {
        return false;
    }
}

// ---- Host pass-through --------------------------------------------------------------

double THe3_KyroHost::GPIB_GetDatOneFloat(TGetDatSource FieldToGet, bool bFresh) {
    // A fresh read clears GetDatFast and nothing here sets it back, so later reads through the
    // link stay fresh as well.
    if (bFresh)
        Host().GetDatFast = false;
    return Host().GetDatOneFloat(FieldToGet);
}

QString THe3_KyroHost::GPIB_Command(const QString& sCommand) {
    QByteArray answer;
    // Goes through the single-query helper rather than Host(), converting text to and from the
    // Windows code page.
    SimpleGPIBSend::SimpleQuery(HostBytes(sCommand), answer);
    return platform::FromWindows1252(answer);
}

QString THe3_KyroHost::GPIB_GetTime() { return GPIB_Command(QStringLiteral("TIME_SMP?")); }

void THe3_KyroHost::GPIB_HoldOffAdvisory(int iPeriod) { GPIB_Command(QStringLiteral("HOLDOFF 1,%1;").arg(iPeriod)); }

// The hold-off is released only when the host's current advisory number equals the one given; an
// empty answer does nothing.
void THe3_KyroHost::GPIB_ReleaseAdvisory(int iAdvisoryNumber) {
    QByteArray answer;
    SimpleGPIBSend::SimpleCommand("ADVNUM?", answer);
    const QString current = platform::FromWindows1252(answer).section(QLatin1Char(';'), 0, 0);
    if (current.isEmpty())
        return;
    const auto n = platform::TryParseInt(current);
    if (n && *n == iAdvisoryNumber)
        GPIB_Command(QStringLiteral("HOLDOFF -1;"));
}

int THe3_KyroHost::GPIB_ReadAdvisory() {
    // -1 when the answer is not a number.
    return platform::TryParseInt(GPIB_Command(QStringLiteral("ADVNUM?"))).value_or(-1);
}

void THe3_KyroHost::GPIB_MapData(int iMapChannel, int iRealChannel) {
    GPIB_Command(QStringLiteral("MAPDAT %1,-1,%2,1000").arg(iMapChannel).arg(iRealChannel));
}

namespace {
// Removes at most one trailing ';' and then reads the rest as a number.
std::optional<double> ReadTPFAnswer(const QString& answer) {
    QString text = answer;
    if (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    return ReadRealDot(text);
}
} // namespace

double THe3_KyroHost::GPIB_ReadTPF(int iClass, int iSection, int iKey) {
    const QString answer = HostQuery(QStringLiteral("$SYSTPF? %1,%2,%3;").arg(iClass).arg(iSection).arg(iKey));
    return ReadTPFAnswer(answer).value_or(-1.0);
}

void THe3_KyroHost::GPIB_WriteTPF(int iClass, int iSection, int iKey, double dValue) {
    // Only a key's first write stores its value, so RestoreSavedTPFs puts back the value from
    // before this object changed it, not an intermediate one.
    const bool saved = std::any_of(m_SavedTPF.begin(), m_SavedTPF.end(), [&](const TPF& p) {
        return p.iClass == iClass && p.iSection == iSection && p.iKey == iKey;
    });
    if (!saved) {
        const QString answer = HostQuery(QStringLiteral("$SYSTPF? %1,%2,%3;").arg(iClass).arg(iSection).arg(iKey));
        if (const auto old = ReadTPFAnswer(answer)) {
            m_SavedTPF.push_back(TPF{iClass, iSection, iKey, *old});
        } else {
            // Writing back a value we could not read would corrupt the host's setting.
            WriteLogComment(QStringLiteral("System parameter %1,%2,%3 unreadable; it will not be restored")
                                .arg(iClass)
                                .arg(iSection)
                                .arg(iKey));
        }
    }
    // The new value is written even when the old one could not be saved.
    HostSend(QStringLiteral("$SYSTPF %1,%2,%3,").arg(iClass).arg(iSection).arg(iKey) + Real(dValue) + QLatin1Char(';'));
}

void THe3_KyroHost::GPIB_Beep(double dDuration, int iFrequency) {
    QByteArray answer;
    SimpleGPIBSend::SimpleSendOnce(
        HostBytes(QStringLiteral("BEEP ") + Real(dDuration) + QLatin1Char(' ') + QString::number(iFrequency)), answer);
}

void THe3_KyroHost::GPIB_Shutdown() {
    QByteArray answer;
    SimpleGPIBSend::SimpleSendOnce("SHUTDOWN;", answer);
}

// ---- Time base -------------------------------------------------------------------------

double THe3_KyroHost::GetTimeStamp() {
    // Local time is counted in seconds from the host's epoch day. For example, now = 36162.5 gives
    // (0.5 + 1) × 86400 = 129600, and the stored host offset is added to that.
    const double now = platform::Now();
    const double today = std::floor(now);
    const double local = ((now - today) + (today - kHostEpochDay)) * kSecondsPerDay;
    double stamp = RoundHalfEven(local + m_dHostTimeOffset);
    // The host is asked again on the first call or once the interval has passed; the interval is
    // in days, like the date-time values.
    if (m_dLastTimeSync == 0.0 || now - m_dLastTimeSync > m_dTimeSyncInterval) {
        try {
            QByteArray answer;
            if (SimpleGPIBSend::SimpleSendOnce("TIME_SMP?", answer) != 0)
                throw EKYROCommError(platform::FromWindows1252(SimpleGPIBSend::SimpleLastErrorText()));
            const double hostStamp = RoundHalfEven(platform::ParseDoubleDot(platform::FromWindows1252(answer)));
            // After a sync, the offset carries the host clock forward until the next one, and the
            // host's own stamp is returned.
            m_dHostTimeOffset = hostStamp - local;
            m_dLastTimeSync = now;
            stamp = hostStamp;
        } catch (const std::exception&) {
            // Before any successful sync, a failure returns -1. Later failures return the
            // offset-based stamp and leave m_dLastTimeSync alone, so the next call asks again.
            if (m_dLastTimeSync == 0.0)
                return -1.0;
        }
    }
    return stamp;
}

// ---- Redirection -----------------------------------------------------------------------

void THe3_KyroHost::ReadRedirectionMasks() {
    // The file is read from the current directory; a missing file or key keeps the mask's present
    // value.
    const platform::TIniFile ini(QDir::current().filePath(QStringLiteral("He3KYRO.ini")));
    const QString section = QStringLiteral("Redirections");
    m_iTempRedirMask = ini.ReadInteger(section, QStringLiteral("TempRedirMask"), m_iTempRedirMask);
    m_iAbortTempRedirMask = ini.ReadInteger(section, QStringLiteral("AbortTempRedirMask"), m_iAbortTempRedirMask);
}

void THe3_KyroHost::RegRedirects() {
    if (!m_RedirectWindow) {
        // The window and its callbacks are made once and capture this object, which owns the
        // window.
        m_RedirectWindow = std::make_unique<THe3KYRO_RedirectWindow>(RedirectWindowCaption());
        m_RedirectWindow->pHe3KYRORedirMethod = [this](qint32 wp) { HandleRedirects(wp); };
        m_RedirectWindow->pErrorMethod = [this](const QString& text) {
            WriteLogComment(QStringLiteral("REDIRECTION: ") + text);
        };
    }
    m_RedirectWindow->AbortTempRedirMask = m_iAbortTempRedirMask;
    // The engine registers at its creation and again when its root level is
    // entered. A second registration of the window would have the library
    // post every redirect twice, and UnRegRedirects would end only the later
    // one, so the window keeps the registration it has. A window the library
    // cannot reach (no session bus) is not registered, as with a library
    // that lacks the entry point: the host's set points would vanish on
    // their way to it (the console tells the operator).
    if (m_iRedirectRegistration != 0 || !m_RedirectWindow->Reachable())
        return;
    if (const auto reg = kyrocomm::HostEntryPoints().RegisterForRedirects) {
        const QByteArray handle = HostBytes(m_RedirectWindow->HandleText());
        // A result of 0 leaves the window unregistered, so a later call tries again.
        m_iRedirectRegistration = reg(handle.constData(), WM_HE3_REDIRECT, 0);
    }
}

void THe3_KyroHost::UnRegRedirects() {
    if (m_iRedirectRegistration != 0) {
        if (const auto unreg = kyrocomm::HostEntryPoints().UnregisterFromRedirects)
            unreg(m_iRedirectRegistration);
    }
    // Cleared even when the library has no unregister entry point.
    m_iRedirectRegistration = 0;
}

void THe3_KyroHost::HandleRedirects(int wp) {
    // AcceptRedirect decides which messages are taken. A message that is not accepted changes
    // nothing, not even the time of the last redirection.
    if (!AcceptRedirect(wp))
        return;
    WriteLogComment(QStringLiteral("Redirected setpoint received"));
    constexpr int kTries = 4;
    bool done = false;
    // The host is asked up to four times, stopping at the first answer with exactly three
    // convertible fields. Each bad answer is logged.
    for (int attempt = 0; attempt < kTries && !done; ++attempt) {
        const QString answer = HostQuery(QStringLiteral("TEMP?"));
        QStringList f;
        SplitReplyFields(answer, f);
        // All three fields must convert before anything is stored: a set point
        // without its ramp would be half a redirection.
        std::optional<double> temp, ramp;
        std::optional<qint32> approach;
        if (f.size() == 3) {
            temp = ReadSingleDot(f[0]);
            ramp = ReadSingleDot(f[1]);
            approach = platform::TryParseInt(f[2]);
        }
        if (temp && ramp && approach) {
            dRequestedTemperature = static_cast<float>(*temp);
            m_dUserTemperatureSetpoint = dRequestedTemperature;
            RequestedRampTime = static_cast<float>(*ramp);
            RequestedApproachCode = *approach;
            HaveNewSetPoint = true;
            done = true;
        } else {
            WriteLogComment(QStringLiteral("REDIRECTION: ERROR [") + answer + QLatin1Char(']'));
        }
    }
    if (!done)
        WriteLogComment(QStringLiteral("REDIRECTION: ABORT AFTER 3 RETRIES"));
    // The time is recorded whether or not a set point was taken.
    m_dTimeOfLastRedirection = platform::Time();
}

void THe3_KyroHost::SetRedirectionsEnabled(bool bEnabled) {
    QByteArray answer;
    if (bEnabled) {
        // The answers to these commands are not checked.
        SimpleGPIBSend::SimpleQuery("$REDIR temp He3 2 0 0;", answer);
        SimpleGPIBSend::SimpleQuery(HostBytes(QStringLiteral("$LIMITS TEMP 1 ") + Real(0.3) + QStringLiteral(" 350;")),
                                    answer);
    } else {
        SimpleGPIBSend::SimpleQuery("$REDIR temp He3 0 0 0;", answer);
    }
}

bool THe3_KyroHost::GetRedirectionsEnabled() {
    QByteArray answer;
    SimpleGPIBSend::SimpleCommand("$REDIR? TEMP;", answer);
    QStringList f;
    SplitReplyFields(platform::FromWindows1252(answer), f);
    // Redirections count as on when the third field exists and is not "0".
    return f.size() > 2 && f[2] != QLatin1String("0");
}

// ---- Thermometer settings and tables ------------------------------------------------------

void THe3_KyroHost::SetupHe3Thermometer(const QString& FileName) {
    SetupThermometerSection(FileName, QString::fromLatin1(kThermometerSection));
}

void THe3_KyroHost::SetupThermometerSection(const QString& FileName, const QString& Section) {
    // The order matters: the setup sends the channels that ReadThermometerSettings has just set,
    // and the tables are attached to the map channel.
    ReadThermometerSettings(FileName, Section);
    SendThermometerSetup();
    LoadThermometerTables(FileName, Section);
}

void THe3_KyroHost::ReadDefaultThermometerSettings(const QString& FileName) {
    ReadThermometerSettings(FileName, QString::fromLatin1(kThermometerSection));
}

void THe3_KyroHost::ReadThermometerSettings(const QString& FileName, const QString& Section) {
    const platform::TIniFile ini(FileName);
    // The outer optional is empty when the key is absent; the inner one is empty when the value is
    // not a number.
    auto integer = [&](const char* key) -> std::optional<std::optional<qint32>> {
        const auto t = SectionValue(ini, Section, key);
        if (!t)
            return std::nullopt;          // absent
        return platform::TryParseInt(*t); // present; empty optional when it is no number
    };
    // Values outside 20 to 29, or that are not numbers, leave the map channel as it was. User
    // bridge channels must be between 1 and 4.
    if (const auto v = integer("MapdatChannelNo"); v && *v && **v >= 20 && **v <= 29)
        m_iMapChannel = static_cast<quint8>(**v);
    if (const auto v = integer("UserBridgeChannelNo"); v && *v && **v >= 1 && **v <= 4)
        m_iUserBridgeChannel = static_cast<quint8>(**v);
    // Every settings read starts on the primary bridge channel.
    m_iBridgeChannel = m_iUserBridgeChannel;
    // An absent secondary key makes the secondary equal to the primary. A present but invalid
    // value keeps the earlier secondary.
    if (const auto v = integer("SecondaryUserBridgeChannelNo"); !v)
        m_iSecondaryBridgeChannel = m_iUserBridgeChannel;
    else if (*v && **v >= 1 && **v <= 4)
        m_iSecondaryBridgeChannel = static_cast<quint8>(**v);
    // Both an absent key and a non-numeric value give threshold 3, which always allows the
    // secondary bridge.
    if (const auto v = integer("CanTry2ndBridgeThereshold"); !v)
        m_iCanTry2ndBridgeThreshold = 3;
    else
        m_iCanTry2ndBridgeThreshold = v->value_or(3);
    m_Thermometer.Read(ini, FileName, Section);
}

void THe3_KyroHost::SendThermometerSetup() {
    // The bridge channel becomes GETDAT item 2n+2, so channel 3 is mapped as item 8.
    HostSend(QStringLiteral("MAPDAT %1,%2;").arg(m_iMapChannel).arg(m_iBridgeChannel * 2 + 2));
    HostSend(QStringLiteral("BRIDGE %1,").arg(m_iBridgeChannel) + m_Thermometer.InitialSetUp + QLatin1Char(';'));
}

void THe3_KyroHost::LoadThermometerTables(const QString& FileName, const QString& Section) {
    const platform::TIniFile ini(FileName);
    TLinearizationTable calibration;
    // A named table file takes precedence; otherwise the resistance-temperature pairs are read
    // from the configuration file's calibration section.
    const QString tableFile = ini.ReadString(Section, QStringLiteral("Table File"), QString());
    if (!tableFile.isEmpty())
        calibration.ReadFromFile(tableFile);
    else
        calibration.ReadFromFileXY(FileName, Section + QStringLiteral(" Calibration Table"),
                                   QStringLiteral("ResTempPairs"));
    Host().Table(static_cast<TMDChannel>(m_iMapChannel), calibration);

    const QString corrections = ini.ReadString(Section, QStringLiteral("Field Corrections Table File"), QString());
    if (corrections.isEmpty())
        return;
    // A relative name is taken from the configuration file's folder.
    const QString path =
        QFileInfo(corrections).isAbsolute() ? corrections : QFileInfo(FileName).absoluteDir().filePath(corrections);
    TTable2d table;
    table.LoadFromFile(path);
    table.SetTDataChannel(QString::number(m_iMapChannel));
    // The slot defaults to 0 when the key is missing or not a number.
    const int slot =
        platform::TryParseInt(ini.ReadString(Section, QStringLiteral("Field Corrections Slot"), QStringLiteral("0")))
            .value_or(0);
    HostSend(table.KYROTableCommand(slot));
    // The table mode is sent only after the field-correction table has been sent.
    HostSend(QStringLiteral("TBLMODE %1 2;").arg(m_iMapChannel));
}

void THe3_KyroHost::ReloadThermometerTables(const QString& FileName, const QString& Section) {
    LoadThermometerTables(FileName, Section);
    // ReadAuxiliaryTables is virtual, so a derived back-end reloads its own tables here as well.
    ReadAuxiliaryTables(FileName);
}

void THe3_KyroHost::ReadAuxiliaryTables(const QString& FileName) { m_PIDTables.Read(FileName); }

void THe3_KyroHost::SendHTPIDSettings(int ResponseType, double SetPoint) {
    const TLinearizationTable* gain = PIDTable(ResponseType, 0);
    const TLinearizationTable* integ = PIDTable(ResponseType, 1);
    const TLinearizationTable* diff = PIDTable(ResponseType, 2);
    // If any of the three tables for this response type is missing, nothing is written.
    if (!gain || !integ || !diff)
        return;
    const double g = gain->GetY(SetPoint);
    const double i = integ->GetY(SetPoint);
    const double d = diff->GetY(SetPoint);
    // Each value is interpolated at the set point and written to two keys; a quarter of the
    // derivative goes to a further pair. For example, a derivative of 8 writes 2 to keys 19 and
    // 20.
    GPIB_WriteTPF(10, ResponseType, 3, g);
    GPIB_WriteTPF(10, ResponseType, 4, g);
    GPIB_WriteTPF(10, ResponseType, 11, i);
    GPIB_WriteTPF(10, ResponseType, 12, i);
    GPIB_WriteTPF(10, ResponseType, 27, d);
    GPIB_WriteTPF(10, ResponseType, 28, d);
    GPIB_WriteTPF(10, ResponseType, 19, d / 4.0);
    GPIB_WriteTPF(10, ResponseType, 20, d / 4.0);
}

void THe3_KyroHost::FindHardwareSettings() {
    const QString file = He3ConfigurationFileName();
    // Reads the settings and tables without sending anything to the host.
    ReadDefaultThermometerSettings(file);
    ReadAuxiliaryTables(file);
}
