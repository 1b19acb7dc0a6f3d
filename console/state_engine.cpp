#include "console/state_engine.h"

#include "console/he3_configuration.h"
#include "console/states/he3_standby_state.h"
#include "console/states/probe_out_state.h"
#include "console/states/root_state.h"
#include "console/states/standby_state.h"
#include "console/user.h"
#include "he3hardware/he3_base.h"
#include "he3hardware/he3_can.h"
#include "he3hardware/he3_can2.h"
#include "he3hardware/he3_console_flags.h"
#include "he3hardware/he3_gpib.h"
#include "he3hardware/he3_nivora_sim.h"
#include "he3hardware/he3_sim.h"
#include "hostlink/diagnostics_log.h"
#include "hostlink/tessaro_interface.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/process_wide.h"
#include "platform/program_path.h"
#include "platform/registry.h"
#include "platform/window_messages.h"

#include <QCoreApplication>
#include <QDir>
#include <cmath>
#include <cstring>

namespace {

struct TEngineGlobals {
    std::unique_ptr<TStateEngine> engine;
    std::unique_ptr<THe3_Base> hardware;
    THe3HardwareFactory factory;
    TLogCommentSink logSink;
    bool closingFromTessaro = false;
    bool activatedByHost = false;
    bool activationMissing = false;
    // Whether the crash record was there when the console started (unset
    // until InitRegistry ran), and whether an engine of this console has
    // rewritten it since.
    std::optional<bool> crashRecordFoundAtStart;
    bool crashRecordTakenOver = false;
};

TEngineGlobals& Globals() {
    static TEngineGlobals globals;
    // The engine must die before the hardware it still talks to, so the reset
    // is ours rather than a plain slot's.
    static const int enrolment = platform::detail::EnrollProcessWide([] { ResetStateEngineGlobals(); });
    (void)enrolment;
    return globals;
}

std::unique_ptr<THe3_Base> DefaultHe3Hardware(qint32 type) {
    switch (type) {
    case 0: return std::make_unique<THe3_Sim>();
    case 1: return std::make_unique<THe3_GPIB>();
    case 2: return std::make_unique<THe3_CAN>();
    case 3: return std::make_unique<THe3_CAN2>();
    case 4: return std::make_unique<THe3_NivoraSim>();
    default:
        // The host bus is also the back-end of any type this build does not know.
        return std::make_unique<THe3_GPIB>();
    }
}

// Time of day as a fraction of a day.
double TimeOfDay() { return platform::Clock().Now().time().msecsSinceStartOfDay() / 86400000.0; }

QByteArray DoubleBytes(double value) {
    QByteArray bytes(static_cast<int>(sizeof value), '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// An 8-byte binary value as a double; anything else is a read error.
double BytesDouble(const QByteArray& bytes, const char* name) {
    double value = 0.0;
    if (bytes.size() != static_cast<int>(sizeof value))
        throw ERegistryException(QStringLiteral("Invalid data type for '%1'").arg(QLatin1String(name)));
    std::memcpy(&value, bytes.constData(), sizeof value);
    return value;
}

// Whether the open crash record is recent enough to take its set point up.
// Its date and time decide: a record of yesterday, or of a clock that was
// wrong, is old whatever its time of day. A record of an earlier release has
// only its time of day, which cannot tell days apart.
bool CrashRecordIsRecent(platform::TRegistry& reg, double crashTime) {
    if (!reg.ValueExists(QStringLiteral("DateTime")))
        return TimeOfDay() - crashTime <= kCrashRecoveryDays;
    std::optional<QDateTime> written;
    try {
        written = platform::ParseIsoDateTime(reg.ReadString(QStringLiteral("DateTime")));
    } catch (const std::exception&) {
        // A value of another type is no date either.
    }
    if (!written)
        return false;
    const qint64 ageMs = written->msecsTo(platform::Clock().Now());
    return ageMs <= static_cast<qint64>(std::llround(kCrashRecoveryDays * 86400000.0)) && ageMs >= -kCrashRecordAheadMs;
}

// Whether the open crash record notes a shut-down asked for. A note that
// cannot be read is one all the same: the insert is then only shut down,
// never cooled.
bool CrashRecordNotesShutDown(platform::TRegistry& reg) {
    const QString name = QString::fromLatin1(kShutDownAskedValue);
    if (!reg.ValueExists(name))
        return false;
    try {
        return reg.ReadInteger(name) != 0;
    } catch (const std::exception&) {
        return true;
    }
}

platform::RegValue IntegerValue(qint32 value) {
    platform::RegValue v;
    v.Type = platform::RegValueType::Integer;
    v.Integer = value;
    return v;
}

} // namespace

// ---- Globals ------------------------------------------------------------------

TStateEngine* theStateEngine() { return Globals().engine.get(); }

void SetTheStateEngine(std::unique_ptr<TStateEngine> engine) {
    // The old engine's destructor still reaches the globals: move it out first.
    std::unique_ptr<TStateEngine> old = std::move(Globals().engine);
    old.reset();
    Globals().engine = std::move(engine);
}

THe3_Base* theHe3Hardware() { return Globals().hardware.get(); }

void SetTheHe3Hardware(std::unique_ptr<THe3_Base> hardware) {
    std::unique_ptr<THe3_Base> old = std::move(Globals().hardware);
    old.reset();
    Globals().hardware = std::move(hardware);
}

void SetHe3HardwareFactory(THe3HardwareFactory factory) { Globals().factory = std::move(factory); }

std::unique_ptr<THe3_Base> CreateHe3Hardware(qint32 type) {
    return Globals().factory ? Globals().factory(type) : DefaultHe3Hardware(type);
}

std::unique_ptr<THe3_Base> BuiltInHe3Hardware(qint32 type) { return DefaultHe3Hardware(type); }

bool ActivatedByHost() { return Globals().activatedByHost; }
void SetActivatedByHost(bool value) { Globals().activatedByHost = value; }
bool ActivationMissing() { return Globals().activationMissing; }
void SetActivationMissing(bool value) { Globals().activationMissing = value; }

qint32 He3HardwareType() { return He3Config().He3HardwareType; }
bool DebugMode() { return He3Config().DebugMode; }

void LogComment(const QString& text, TCEvent event) {
    try {
        if (Globals().logSink)
            Globals().logSink(text, event);
        else if (THe3_Base* hw = theHe3Hardware(); hw && LogFieldSource()) {
            FillLogFields(text);
            // Reading the fields lets window messages run, and one of them
            // may have ended the engine with its hardware.
            if (THe3_Base* still = theHe3Hardware(); still && LogFieldSource())
                WriteLogLine(event, still->GetTimeStamp());
        } else if (hw) {
            hw->WriteLogComment(text);
        }
    } catch (...) {
        // A log that cannot be written does not stop the console.
    }
}

void SetLogCommentSink(TLogCommentSink sink) { Globals().logSink = std::move(sink); }

bool ClosingFromTessaro() { return Globals().closingFromTessaro; }
void SetClosingFromTessaro(bool value) { Globals().closingFromTessaro = value; }

bool CheckWizardRunning() {
    const platform::WindowHandle gasMonitor = platform::FindWindowByCaption(QString::fromLatin1(kGasMonitorCaption));
    if (gasMonitor.IsNull())
        return false;
    const platform::SendResult result = platform::SendMessage(gasMonitor, WM_WIZARD_QUERY, 1, 0);
    // Without an answer we cannot rule a wizard out: starting the control
    // under a running wizard would fight it for the valves.
    if (!result.Ok)
        return true;
    return result.Result == 2;
}

void ResetStateEngineGlobals() {
    SetTheStateEngine(nullptr);
    SetTheHe3Hardware(nullptr);
    TEngineGlobals& g = Globals();
    g.factory = nullptr;
    g.logSink = nullptr;
    platform::SetProgramFilePathForTests(QString());
    g.activatedByHost = false;
    g.activationMissing = false;
    g.closingFromTessaro = false;
    g.crashRecordFoundAtStart.reset();
    g.crashRecordTakenOver = false;
}

// ---- Engine -------------------------------------------------------------------

THe3_Base* TStateEngine::LogHardware() const { return theHe3Hardware(); }

TStateEngine::TStateEngine() {
    SetLogFieldSource(this);
    try {
        Create();
    } catch (...) {
        // No destructor runs for an object whose construction failed.
        SetLogFieldSource(nullptr);
        throw;
    }
}

void TStateEngine::Create() {
    if (platform::StartedFromNivoraInstall(QStringLiteral("cryostan")) && !ActivatedByHost()) {
        SetActivationMissing(true);
        return;
    }
    if (!ActivatedByHost())
        hostlink::ConnectKyroHost();
    SetTheHe3Hardware(CreateHe3Hardware(He3HardwareType()));
    THe3_Base* hw = theHe3Hardware();
    if (!hw || hw->m_iError != 0 || hw->m_iTrvError != 0 || hw->m_bCriticalError)
        return;
    SetTheUser(std::make_unique<TUser>(hw));
    theUser()->ShutDownAsked = [this] { NoteShutDownAsked(); };
    if (CheckWizardRunning()) {
        theState = std::make_unique<TCHe3StandByState>();
        theEvent = TCNoEvent;
    } else {
        // The record first: the root state takes the host's control over,
        // and the host may ask for the status meanwhile, which a restored
        // set point that waits makes "chasing".
        ReadCrashRecoveryInfo();
        theState = std::make_unique<TCRootState>();
        theEvent = TCStartEvent;
    }
    iamShutingDown = false;
    // A shut-down asked for and cut short (the console killed or closed at
    // once in the middle of it) is asked for again: the first evolution goes
    // to stand-by through the pump's spin-down, and nothing cools on.
    if (bFinishesShutDown)
        ShutDown();
    Init();
}

bool TStateEngine::Enabled() const {
    if (!theState)
        return true;
    return !theState->IsA(TCHe3StandByState::Class()) && !theState->IsA(TCProbeOutState::Class());
}

void TStateEngine::Init() {
    THe3_Base* hw = theHe3Hardware();
    if (!hw)
        return;
    const qint32 type = He3HardwareType();
    hw->InitializeHardware();
    if (type == 2)
        hw->EnableFieldPDO(true);
    if (hw->m_iError != 0 || hw->m_bCriticalError)
        return;
    if (type == 2 || type == 3) {
        hw->SetHe3PIDParameters(He3Config().NoCoolingPIDParam);
        LogComment(QStringLiteral("PID Parameters set to NoCoolingPIDParam"));
    }
    hw->RegRedirects();
    hw->SetRedirectionsEnabled(true);
    // While a shut-down is asked for, the handshake would hand over the set
    // point the host still holds from before it, and the stand-by would
    // start the insert again to reach it.
    TUser* asking = theUser();
    if (TemperatureActive() && !(asking && asking->WantsToShutDown())) {
        hw->HandleRedirects(0);
        // The handshake handed over the set point that the crash record
        // restored and that still waits: taken up a second time it would
        // abort the way there that the first one starts.
        TUser* user = theUser();
        if (m_dRestoredSetPoint != 0.0 && theHe3ConsoleFlags().RedirectSetPoint == m_dRestoredSetPoint && user &&
            user->HaveNewSetPoint())
            hw->GetResetHaveNewSetPoint();
    }
}

bool TStateEngine::TemperatureActive() {
    THe3_Base* hw = theHe3Hardware();
    if (!hw)
        return false;
    const TTempStatusCode status = hw->GetTemperatureStatus();
    return (status == tsTracking || status == tsChasing || status == tsImpCooling) && hw->GetHe3ProbeInserted();
}

void TStateEngine::ShutDown() {
    iamShutingDown = true;
    if (TUser* user = theUser())
        user->SetWantsToShutDown(true);
}

bool TStateEngine::ShutingDown() {
    const bool result = iamShutingDown;
    iamShutingDown = false;
    return result;
}

bool TStateEngine::ReadCrashRecoveryInfo() {
    platform::TRegistry reg;
    reg.SetRootKey(platform::RegHive::LocalMachine);
    if (!reg.KeyExists(QString::fromLatin1(kRunningKey)))
        return false;
    bool answer = false;
    try {
        if (!reg.OpenKeyReadOnly(QString::fromLatin1(kRunningKey)))
            return false;
        // The note first: a record whose other values cannot be read still
        // tells that the console before was shutting the insert down.
        bFinishesShutDown = CrashRecordNotesShutDown(reg);
        CrashStateID = reg.ReadInteger(QStringLiteral("State"));
        CrashTime = BytesDouble(reg.ReadBinaryData(QStringLiteral("Time")), "Time");
        bReallyCrashed = CrashTime != 0.0;
        answer = bReallyCrashed;
        // A shut-down that was cut short takes no set point up, however
        // recent: it is finished instead.
        if (!CrashRecordIsRecent(reg, CrashTime)) {
            CrashStateID = 103;
        } else if (!bFinishesShutDown) {
            const double setPoint = BytesDouble(reg.ReadBinaryData(QStringLiteral("SetPoint")), "SetPoint");
            if (std::isfinite(setPoint) && setPoint >= 0.3 && setPoint <= 400.0) {
                if (TUser* user = theUser())
                    user->SetSetPoint(static_cast<float>(setPoint));
                // The stand-alone simulator keeps no host that still holds the
                // operator's set point: its own (the log's "He3 Set Point (K)",
                // its window's "User Setpoint") becomes the one taken up, which
                // the request box holds already, so it is no new one.
                THe3_Base* hw = theHe3Hardware();
                if (hw && He3HardwareType() == 0) {
                    hw->WriteMainTemperatureSetpoint(static_cast<float>(setPoint));
                    hw->GetResetHaveNewSetPoint();
                }
                // The recorded set point is the one the host had handed over
                // before the crash. Without it the redirect handshake would
                // fall back on the system's own set point (300 K after a
                // start) and send the insert there; a set point the host
                // hands over from now on replaces it as any other does.
                THe3ConsoleFlags& flags = theHe3ConsoleFlags();
                if (flags.RedirectSetPoint == 0.0) {
                    flags.RedirectSetPoint = setPoint;
                    m_dRestoredSetPoint = setPoint;
                }
            } else {
                LogComment(QStringLiteral("Crash record set point %1 ignored").arg(setPoint));
            }
        }
    } catch (const std::exception&) {
        CrashStateID = 103;
    }
    reg.CloseKey();
    return answer;
}

void TStateEngine::WriteCrashRecoveryInfo() {
    // The engine has evolved: the insert is this console's now, and so is
    // the record, written or not.
    Globals().crashRecordTakenOver = true;
    try {
        qint32 id = -1;
        if (theState) {
            bool ok = false;
            const int n = theState->GetStateID().toInt(&ok);
            if (ok)
                id = n;
        }
        // A shut-down asked for is kept until it has run, and in the stand-by
        // it leads to; only a start to control again (a new set point in
        // stand-by, or during the spin-down) withdraws it.
        TUser* user = theUser();
        if (m_bShutDownAsked && theState && !theState->IsA(TCStandByState::Class()) &&
            !(user && user->WantsToShutDown()))
            m_bShutDownAsked = false;
        // Reading the set point also takes up a pending override, every time.
        double setPoint = user ? user->GetSetPoint() : 0.0;
        if (m_heldSetPoint)
            setPoint = *m_heldSetPoint;
        m_lastRecordedSetPoint = setPoint;
        const platform::RegValue state = IntegerValue(id);
        platform::RegValue time;
        time.Type = platform::RegValueType::Binary;
        time.Binary = DoubleBytes(TimeOfDay());
        platform::RegValue sp;
        sp.Type = platform::RegValueType::Binary;
        sp.Binary = DoubleBytes(setPoint);
        platform::RegValue written;
        written.Type = platform::RegValueType::String;
        written.String = platform::FormatIsoDateTime(platform::Clock().Now());
        const platform::RegValue pid = IntegerValue(static_cast<qint32>(QCoreApplication::applicationPid()));
        // Written after every evolution: in place when only the numbers change,
        // so a killed console leaves a fresh record at little cost.
        platform::RegistryStore(platform::RegHive::LocalMachine)
            .RewriteValues(QString::fromLatin1(kRunningKey),
                           {{QStringLiteral("State"), state},
                            {QStringLiteral("Time"), time},
                            {QStringLiteral("SetPoint"), sp},
                            {QStringLiteral("DateTime"), written},
                            {QStringLiteral("ProcessId"), pid},
                            {QString::fromLatin1(kShutDownAskedValue), IntegerValue(m_bShutDownAsked ? 1 : 0)}});
    } catch (...) {
        // The record is a help after a crash; failing to write it stops nothing.
    }
}

void TStateEngine::NoteShutDownAsked() {
    if (m_bShutDownAsked)
        return;
    m_bShutDownAsked = true;
    try {
        // The note alone: the rest of the record is the last evolution's,
        // whose state Gasvale reads.
        platform::RegistryStore(platform::RegHive::LocalMachine)
            .RewriteValues(QString::fromLatin1(kRunningKey),
                           {{QString::fromLatin1(kShutDownAskedValue), IntegerValue(1)}});
    } catch (...) {
        // The next evolution writes it with the rest of the record.
    }
}

void TStateEngine::HoldCrashRecord() {
    if (!m_heldSetPoint)
        m_heldSetPoint = m_lastRecordedSetPoint;
}

void TStateEngine::DeleteCrashRecoveryInfo() {
    platform::TRegistry reg;
    reg.SetRootKey(platform::RegHive::LocalMachine);
    reg.DeleteKey(QString::fromLatin1(kRunningKey));
}

void TStateEngine::InitRegistry() {
    platform::TRegistry reg;
    reg.SetRootKey(platform::RegHive::LocalMachine);
    if (!Globals().crashRecordFoundAtStart)
        Globals().crashRecordFoundAtStart = reg.KeyExists(QString::fromLatin1(kRunningKey));
    if (!reg.OpenKey(QString::fromLatin1(kRunningKey), true))
        return;
    if (!reg.ValueExists(QStringLiteral("SetPoint")))
        reg.WriteBinaryData(QStringLiteral("SetPoint"), DoubleBytes(0.0));
    if (!reg.ValueExists(QStringLiteral("State")))
        reg.WriteInteger(QStringLiteral("State"), 104);
    if (!reg.ValueExists(QStringLiteral("Time")))
        reg.WriteBinaryData(QStringLiteral("Time"), DoubleBytes(0.0));
    reg.CloseKey();
}

bool TStateEngine::AnswersForCrashRecord() {
    const TEngineGlobals& g = Globals();
    return g.crashRecordTakenOver || (g.crashRecordFoundAtStart && !*g.crashRecordFoundAtStart);
}

void TStateEngine::DeleteAnsweredCrashRecord() {
    if (AnswersForCrashRecord())
        DeleteCrashRecoveryInfo();
}

TStateEngine::~TStateEngine() {
    if (LogFieldSource() == this)
        SetLogFieldSource(nullptr);
    const bool hadState = theState != nullptr;
    if (THe3_Base* hw = theHe3Hardware()) {
        // Each step on its own: a host link that is gone must not keep the
        // others from running.
        try {
            hw->EnableFieldPDO(false);
        } catch (...) {
        }
        try {
            hw->SetSystemUsingHe3Thermometer(false);
        } catch (...) {
        }
        try {
            hw->SetRedirectionsEnabled(false);
        } catch (...) {
        }
        try {
            hw->UnRegRedirects();
        } catch (...) {
        }
        try {
            hw->EnableHe3Temp(false);
        } catch (...) {
        }
    }
    // The state releases its monitors; each retry would otherwise leave a root monitor behind.
    try {
        theState.reset();
    } catch (...) {
    }
    try {
        SetTheUser(nullptr);
    } catch (...) {
    }
    try {
        SetTheHe3Hardware(nullptr);
    } catch (...) {
    }
    // A failed creation keeps the record, so a real crash's set point survives
    // a retry; so does an engine that never evolved, which took nothing over.
    if (hadState && !KeepCrashRecord) {
        try {
            DeleteAnsweredCrashRecord();
        } catch (...) {
        }
    }
}
