/*
 * Carries out the KYRO instructions against the process's hardware object and answers the engine's
 * event polls. ExecuteOwn dispatches each instruction and wraps most hardware calls in Guarded, so
 * a failure reaches the script as a run error. The wait instructions only record an event, a
 * timeout and a start time; QueryEvent then decides on each poll whether that event has happened
 * or has failed. SendSysTPF saves a host system parameter's earlier value once before writing it,
 * and RestoreSystemParameters writes the saved values back at END_OF_SCRIPT or, failing that, in
 * the destructor. HostTimeStamp rests on two offsets taken in the constructor.
 */
#include "gasmonitor/kyro_extension.h"

#include "gasmonitor/gasvale_hardware.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/list_text.h"
#include "platform/number_text.h"
#include "scripting/basic_script_engine.h"
#include "scripting/instruction_words.h"
#include "scripting/script_errors.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iterator>

namespace {

// Indexed by the instruction enum, so the order must match TKYROExtension's enum word for word.
const char* const kNames[] = {
    "SetTemperature",      "SetField",        "SetChamber",        "SetAdvisory",        "HoldOffAdvisory",
    "GetTemperature",      "GetField",        "WaitForTempStable", "WaitForFieldStable", "WaitForChamberDone",
    "GetTempStatus",       "GetFieldStatus",  "GetChamberStatus",  "GetTimeStamp",       "GetDat",
    "SlowGetDat",          "WaitForAdvisory", "ReleaseAdvisory",   "SendGPIBCommand",    "SendSysTPF",
    "GetParsedGPIBAnswer", "SendToMap",
};
// Only the count is checked; two words swapped within the list would still pass.
static_assert(std::size(kNames) == TKYROExtension::NumOwn, "one word per instruction");

// The host needs this long to leave its old stable state after a new set point.
constexpr qint64 kStabilityGraceMs = 15000;
// Hold-off sent when HoldOffAdvisory is given no parameter.
constexpr int kDefaultHoldOff = 72000;
// Field rate used when SetField is given only the field.
constexpr double kDefaultFieldRate = 1000.0;

// Runs a hardware call and turns its failure into a run error; %1 takes the
// failure's message.
template <class F>
auto Guarded(const QString& text, F&& call) -> decltype(call()) {
    // The return type follows the call, so the same wrapper serves the Get instructions, which
    // return a value, and the Set instructions, which return nothing.
    try {
        return call();
    } catch (const std::exception& x) {
        // Only std::exception and its subclasses are converted; anything else propagates
        // unchanged.
        throw EWizScriptRunError(text.arg(ExceptionMessage(x)));
    }
}

// A system parameter is identified by its class, section and key; the stored value takes no part
// in the match.
bool SameParameter(const TPF& p, int c, int s, int k) { return p.iClass == c && p.iSection == s && p.iKey == k; }

} // namespace

const TInstructionWords TKYROExtension::kWords(kNames);

TKYROExtension::TKYROExtension(TBasicScriptEngine* pBasicScriptEngine) : TExtensionLevel(pBasicScriptEngine) {
    QString answer = Hardware().GPIB_GetTime();
    // Only the text before the first semicolon is parsed, so an answer of "1000.5;" gives 1000.5.
    const int semicolon = answer.indexOf(QLatin1Char(';'));
    if (semicolon >= 0)
        answer.truncate(semicolon);
    // The host writes a point; an answer with the regional separator reads too.
    const double hostSeconds = platform::ParseDoubleDotOrRegional(answer);
    // platform::Time() is a fraction of a day, so multiplying by 86400 gives PC seconds of the
    // day. For example, a PC time of 0.5 day (43200 s) and a host answer of 1000 s give an offset
    // of 42200.
    m_TimeOffset = platform::Time() * 86400.0 - hostSeconds;
    // Keeping the creation date lets HostTimeStamp add whole days once the PC date moves past
    // midnight.
    m_DateOffset = platform::Date();
}

TKYROExtension::~TKYROExtension() {
    // A run that never reached its end must not leave the host changed.
    try {
        // After EndOfScript the list is already empty and this returns at once, so parameters are
        // never written back twice. Every exception is swallowed, because a destructor must not
        // throw.
        RestoreSystemParameters();
    } catch (...) {
    }
}

THe3_Base& TKYROExtension::Hardware() const {
    // Looked up on every call rather than kept, so a missing hardware object is detected at each
    // use.
    THe3_Base* hardware = gasvale::theHe3Hardware();
    if (!hardware)
        throw Exception(QStringLiteral("The helium-3 hardware has not been created"));
    return *hardware;
}

TScriptValue TKYROExtension::CurrentAnswer() const {
    TBasicScriptEngine* e = GetEngine();
    // Reads the variable Answer through the engine's data table.
    return e->GetDataValue(e->GetData(QStringLiteral("Answer")));
}

void TKYROExtension::EndOfScript() { RestoreSystemParameters(); }

TScriptValue TKYROExtension::ExecuteOwn(int Instruction, int NumParameters) {
    TBasicScriptEngine* e = GetEngine();
    // Default result: instructions that set rather than read leave the script's Answer as it was.
    TScriptValue result = CurrentAnswer();
    // Fetched before the switch, so every instruction fails when there is no hardware object,
    // including SetAdvisory and GetTimeStamp.
    THe3_Base& hw = Hardware();
    switch (Instruction) {
    case SetTemperature:
        Guarded(QStringLiteral("Could not set the KYRO temperature %1"), [&] {
            // The parameter may be a list ("1.5, 10, 0"); only its first item counts.
            const TScriptValue p = e->GetParameter(0);
            const double setPoint =
                p.IsText() ? TScriptValue::TextToNumber(platform::ReadListText(p.AsText()).value(0)) : p.AsFloat();
            hw.SetActiveTempSetPoint(float(setPoint));
            hw.m_bReadNow = true;
            // Keeps the value read back from the hardware rather than the one asked for, so it is
            // what the hardware holds after the float conversion.
            m_LastTempSetPoint = hw.GetActiveTempSetPoint();
        });
        break;
    case SetField:
        Guarded(QStringLiteral("Could not set the field: %1"), [&] {
            const double field = e->GetParameter(0).AsFloat();
            // The rate is written before the set point; with only one parameter, kDefaultFieldRate
            // is used.
            hw.SetFieldRate(NumParameters < 2 ? kDefaultFieldRate : e->GetParameter(1).AsFloat());
            hw.SetFieldSetPoint(field);
            // kKYROFieldStableEvent compares the measured field against this value.
            m_LastFieldSetPoint = field;
        });
        break;
    case SetChamber: {
        const qint32 command = e->GetParameter(0).AsInt32();
        // The range test relies on the chamber commands being consecutive values from
        // ccSealImmediately to ccPumpHighVacuum.
        if (command < ccSealImmediately || command > ccPumpHighVacuum)
            throw EWizScriptRunError(QStringLiteral("Unknown chamber operation attempted: %1").arg(command));
        Guarded(QStringLiteral("Could not set the KYRO chamber %1"),
                [&] { hw.ChamberCommand(static_cast<TChamberCommand>(command)); });
        // Recorded only after the hardware accepted the command, so a failed command leaves
        // WaitForChamberDone expecting the status of the previous one.
        m_LastChamberCommand = static_cast<TChamberCommand>(command);
        break;
    }
    // Accepted and ignored; the script keeps its Answer.
    case SetAdvisory: break;
    case HoldOffAdvisory:
        // Not wrapped in Guarded, so a hardware failure propagates as it was raised.
        hw.GPIB_HoldOffAdvisory(NumParameters > 0 ? e->GetParameter(0).AsInt32() : kDefaultHoldOff);
        break;
    case GetTemperature:
        result = Guarded(QStringLiteral("Could not read the KYRO temperature: %1"),
                         [&] { return TScriptValue(hw.GetTemperature()); });
        break;
    case GetField:
        result = Guarded(QStringLiteral("Could not read the field: %1"), [&] { return TScriptValue(hw.GetField()); });
        break;
    // The three waits share StartStabilityWait; an optional first parameter gives the timeout in
    // seconds.
    case WaitForTempStable: StartStabilityWait(kKYROTempStableEvent, NumParameters); break;
    case WaitForFieldStable: StartStabilityWait(kKYROFieldStableEvent, NumParameters); break;
    case WaitForChamberDone: StartStabilityWait(kKYROChamberDoneEvent, NumParameters); break;
    case GetTempStatus:
        result = Guarded(QStringLiteral("Could not read the KYRO temperature status: %1"),
                         [&] { return TScriptValue(int(hw.GetTemperatureStatus())); });
        break;
    case GetFieldStatus:
        result = Guarded(QStringLiteral("Could not read the KYRO magnet status: %1"),
                         [&] { return TScriptValue(hw.MagnetStatus()); });
        break;
    case GetChamberStatus:
        result = Guarded(QStringLiteral("Could not read the KYRO chamber status %1"),
                         [&] { return TScriptValue(hw.ChamberStatus()); });
        break;
    case GetTimeStamp: result = TScriptValue(HostTimeStamp()); break;
    case GetDat:
    case SlowGetDat: {
        // The source passed to the hardware is the item's low byte, so 300 becomes 44. SlowGetDat
        // passes fresh=true.
        const qint32 item = e->GetParameter(0).AsInt32();
        const bool fresh = Instruction == SlowGetDat;
        const QString text = fresh ? QStringLiteral("Could not do a slow getdat on channel #%1: %2")
                                   : QStringLiteral("Could not read getdat channel #%1, Perhaps it's open?: %2");
        // %1 takes the item number (modulo 128), %2 the failure.
        result = Guarded(text.arg(item & 127), [&] {
            return TScriptValue(hw.GPIB_GetDatOneFloat(static_cast<TGetDatSource>(quint8(item)), fresh));
        });
        break;
    }
    case WaitForAdvisory:
        // The advisory number and the optional auto hold-off are kept for QueryEvent.
        m_AdvisoryNumber = e->GetParameter(0).AsInt32();
        m_AutoHoldOffTimeOut = NumParameters < 2 ? 0 : e->GetParameter(1).AsInt32();
        // Calls this class's own SetEventToWaitFor, which arms the advisory flags before the base
        // records the event.
        SetEventToWaitFor(kKYROAdvisoryEvent);
        break;
    // Releases the number last given to WaitForAdvisory, or 0 if none was given.
    case ReleaseAdvisory: hw.GPIB_ReleaseAdvisory(m_AdvisoryNumber); break;
    case SendGPIBCommand: {
        // Raw host command, not wrapped in Guarded; only one trailing semicolon is removed from
        // the answer.
        QString answer = hw.GPIB_Command(e->GetParameter(0).AsText());
        if (answer.endsWith(QLatin1Char(';')))
            answer.chop(1);
        result = TScriptValue(answer);
        break;
    }
    case SendSysTPF: SendSystemParameter(); break;
    case GetParsedGPIBAnswer: {
        const QStringList items = platform::ReadListText(e->GetParameter(0).AsText());
        // The second parameter is a one-based index, computed in 64 bits so that subtracting 1
        // cannot overflow. On a three-item list, 2 gives the second item, while 0 or 4 gives empty
        // text.
        const qint64 n = e->GetParameter(1).AsInt32() - qint64(1);
        QString item;
        if (n >= 0 && n < items.size()) {
            item = items[int(n)];
            if (item.endsWith(QLatin1Char(';')))
                item.chop(1);
        }
        result = TScriptValue(item);
        break;
    }
    case SendToMap:
        Guarded(QStringLiteral("Could not set the channel mapping %1"),
                [&] { hw.GPIB_MapData(e->GetParameter(0).AsInt32(), e->GetParameter(1).AsInt32()); });
        break;
    default: break;
    }
    return result;
}

void TKYROExtension::StartStabilityWait(int event, int NumParameters) {
    TBasicScriptEngine* e = GetEngine();
    // The parameter is in seconds, but the engine takes a fraction of a day, so 60 becomes
    // 60/86400. With no parameter, -1 is passed.
    e->SetWaitTimeOut(NumParameters > 0 ? e->GetParameter(0).AsFloat() / 86400.0 : -1.0);
    e->SetEventToWaitFor(event);
    m_TimeEnteredWait = platform::Now();
    // The grace check uses this millisecond count, not the wall time stored just above.
    m_WaitEnteredMs = platform::Clock().MonotonicMs();
}

// Its parameters are class, section, key and new value. The earlier value is saved only on the
// first change of a parameter in a run, so the restore brings back the value from before the
// script, not an intermediate one.
void TKYROExtension::SendSystemParameter() {
    TBasicScriptEngine* e = GetEngine();
    const qint32 c = e->GetParameter(0).AsInt32();
    const qint32 s = e->GetParameter(1).AsInt32();
    const qint32 k = e->GetParameter(2).AsInt32();
    const double value = e->GetParameter(3).AsFloat();
    THe3_Base& hw = Hardware();
    const auto known = [&](const TPF_ARRAY& list) {
        return std::any_of(list.begin(), list.end(), [&](const TPF& p) { return SameParameter(p, c, s, k); });
    };
    if (!known(m_TPF) && !known(m_UnsavedTPF)) {
        const double old = hw.GPIB_ReadTPF(c, s, k);
        if (old == -1.0) {
            // The host's answer was no number: writing -1 back at the end
            // would corrupt the parameter, so it is left as the script sets it.
            m_UnsavedTPF.push_back(TPF{c, s, k, old});
            e->WriteToErrorLog(QStringLiteral("System parameter %1,%2,%3 could not be read; it will not be restored")
                                   .arg(c)
                                   .arg(s)
                                   .arg(k));
        } else {
            m_TPF.push_back(TPF{c, s, k, old});
        }
    }
    // Written whether or not the old value could be saved; a write failure propagates from here.
    hw.GPIB_WriteTPF(c, s, k, value);
}

void TKYROExtension::RestoreSystemParameters() {
    TPF_ARRAY saved;
    // Swapping the list out empties m_TPF before any write, so a failure midway or a second call
    // cannot restore twice.
    saved.swap(m_TPF);
    // Cleared so that a later run may save those parameters again.
    m_UnsavedTPF.clear();
    if (saved.empty())
        return;
    THe3_Base& hw = Hardware();
    std::exception_ptr firstError;
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
        try {
            hw.GPIB_WriteTPF(it->iClass, it->iSection, it->iKey, it->dValue);
        } catch (const std::exception& x) {
            const QString text = QStringLiteral("Could not restore system parameter %1,%2,%3: %4")
                                     .arg(it->iClass)
                                     .arg(it->iSection)
                                     .arg(it->iKey)
                                     .arg(ExceptionMessage(x));
            // Logging is guarded so that a failing log can neither stop the loop nor replace the
            // restore error.
            try {
                GetEngine()->WriteToErrorLog(text);
            } catch (...) {
            }
            // Only the first failure is kept; it is raised after every write has been tried.
            if (!firstError)
                firstError = std::make_exception_ptr(EWizScriptRunError(text));
        }
    }
    if (firstError)
        std::rethrow_exception(firstError);
}

double TKYROExtension::HostTimeStamp() const {
    // Example: created at PC 43200 s with host 1000 s, the offset is 42200. The next day at PC
    // 3600 s, this gives (1 + 3600/86400) * 86400 - 42200 = 47800, which is 1000 plus the 46800
    // seconds elapsed.
    return ((platform::Date() - m_DateOffset) + platform::Time()) * 86400.0 - m_TimeOffset;
}

bool TKYROExtension::SecondsSinceWaitAtLeast(qint64 ms) const {
    // The comparison is strict, so exactly ms elapsed still returns false.
    return platform::Clock().MonotonicMs() - m_WaitEnteredMs > ms;
}

TScriptValue TKYROExtension::QueryEvent(int theEvent) {
    switch (theEvent) {
    case kKYROTempStableEvent: {
        // Polls within the grace period report no event.
        if (!SecondsSinceWaitAtLeast(kStabilityGraceMs))
            break;
        // Only the low seven bits of the status are compared.
        const int status = int(Hardware().GetTemperatureStatus()) & 0x7F;
        if (status == tsStable)
            return TScriptValue(kKYROTempStableEvent);
        // These two statuses end the wait with a run error; any other status keeps waiting.
        if (status == tsImpCooling || status == tsGenFailure)
            throw EWizScriptRunError(QStringLiteral("Temperature control error"));
        break;
    }
    case kKYROFieldStableEvent: {
        if (!SecondsSinceWaitAtLeast(kStabilityGraceMs))
            break;
        THe3_Base& hw = Hardware();
        const int status = hw.MagnetStatus();
        // The tolerance grows with the size of the set point, whatever its sign.
        const double tolerance = std::max(0.001 * std::fabs(m_LastFieldSetPoint), 5.0);
        // Status 1 alone is not enough; the measured field must also lie within the tolerance.
        if (status == 1 && std::fabs(m_LastFieldSetPoint - hw.GetField()) < tolerance)
            return TScriptValue(kKYROFieldStableEvent);
        if (status == 15 || status == 8)
            throw EWizScriptRunError(QStringLiteral("Magnet error"));
        break;
    }
    case kKYROChamberDoneEvent: {
        // The awaited status depends on the last chamber command. There is no grace period here,
        // so a status that already matches ends the wait on the first poll.
        int expected = 0;
        switch (m_LastChamberCommand) {
        case ccSealImmediately: expected = 3; break;
        case ccPurgeAndSeal: expected = 1; break;
        case ccVentAndSeal: expected = 2; break;
        case ccPumpContinuously: expected = 8; break;
        case ccVentContinuously: expected = 9; break;
        case ccPumpHighVacuum: expected = 7; break;
        default:
            throw EWizScriptRunError(QStringLiteral("Internal error: Waiting for unknown chamber operation %1")
                                         .arg(int(m_LastChamberCommand)));
        }
        const int status = Hardware().ChamberStatus();
        if (status == expected)
            return TScriptValue(kKYROChamberDoneEvent);
        // These two failures raise Exception rather than EWizScriptRunError.
        if (status == 14)
            throw Exception(QStringLiteral("High Vacuum error"));
        if (status == 15)
            throw Exception(QStringLiteral("General failure in gas control system"));
        break;
    }
    case kKYROAdvisoryEvent: {
        // Armed by SetEventToWaitFor and cleared once the advisory has been seen, so later polls
        // report nothing.
        if (!m_WaitingForAdvisory)
            break;
        THe3_Base& hw = Hardware();
        // m_AdvisoryGotten allows only one resume per wait, even if the host keeps reporting the
        // same advisory.
        if (hw.GPIB_ReadAdvisory() == m_AdvisoryNumber && !m_AdvisoryGotten) {
            if (m_AutoHoldOffTimeOut != 0)
                hw.GPIB_HoldOffAdvisory(m_AutoHoldOffTimeOut);
            m_WaitingForAdvisory = false;
            m_AdvisoryGotten = true;
            // The script resumes with kKYROAdvisoryResume, not with the event number.
            return TScriptValue(kKYROAdvisoryResume);
        }
        break;
    }
    default: break;
    }
    // 0 means that no event has happened yet.
    return TScriptValue(0);
}

int TKYROExtension::GetEventToWaitFor() { return TNullScriptExtension::GetEventToWaitFor(); }

void TKYROExtension::SetEventToWaitFor(int event) {
    // Advisory waits arm the two flags that QueryEvent checks; every event still reaches the base.
    if (event == kKYROAdvisoryEvent) {
        m_AdvisoryGotten = false;
        m_WaitingForAdvisory = true;
    }
    TNullScriptExtension::SetEventToWaitFor(event);
}
