/*
 * Implements the capacitance-thermometer instructions: ExecuteOwn sends each instruction number
 * either to the meter driver held in the implementation object or to its point table, whose
 * InterpolateTemp turns a capacitance into a temperature. Points come from script values or from
 * the meter's last reading. QueryEvent lets a wait started by WaitForCapThermReading end once the
 * meter has a reading ready. The word list must follow the enum's order; the static_assert checks
 * only their count.
 */
#include "gasmonitor/cap_thermometer_extension.h"

#include "platform/checked_math.h"
#include "platform/clock.h"
#include "platform/delphi_datetime.h"
#include "platform/list_text.h"
#include "scripting/basic_script_engine.h"
#include "scripting/instruction_words.h"
#include "scripting/script_errors.h"

#include <cmath>
#include <iterator>

namespace {

const char* const kInstructions[] = {
    "AddPtToCapThermTable",   "ResetCapThermTable",     "WaitForCapThermReading",
    "GetCapThermTemperature", "GetCapThermCapacitance", "DoShortCorrection",
    "DoOpenCorrection",       "DoLoadCorrection",       "SetCapThermParameters",
};
static_assert(std::size(kInstructions) == TCapThermometerExtension::NumOwn, "one word per instruction");

// A value with its uncertainty: "1.25" or "93.1, 0.2" (uncertainty 1 when absent).
std::pair<double, double> ValueAndUncertainty(const TScriptValue& value) {
    // A plain number gets uncertainty 1; text is read as a list, so "93.1, 0.2" gives (93.1, 0.2)
    // and "93.1" gives (93.1, 1).
    if (!value.IsText())
        return {value.AsFloat(), 1.0};
    const QStringList items = platform::ReadListText(value.AsText());
    const double v = TScriptValue::TextToNumber(items.value(0));
    const double d = items.size() > 1 ? TScriptValue::TextToNumber(items[1]) : 1.0;
    return {v, d};
}

} // namespace

const TInstructionWords TCapThermometerExtension::kWords(kInstructions);

double TLinearTable::InterpolateTemp(double C) {
    if (m_TablePts.size() < 2)
        return 0;
    // The huge starting capacitances act as empty slots: any real point is nearer, so the first
    // two points always fill both slots.
    double c1 = 1.7e308, c2 = 1.7e308, t1 = 0, t2 = 0;
    for (const auto& p : m_TablePts) {
        const double d = std::fabs(C - p->Capacitance);
        const double d1 = std::fabs(C - c1), d2 = std::fabs(C - c2);
        if (d >= d1 && d >= d2)
            continue;
        // The new point always goes into c1; when c1 was the nearer one it first moves to c2, so
        // the two nearest points stay. For points 10, 20 and 30 (temperatures 1, 2, 3) and C = 22
        // the slots end as 30 and 20, giving b = 0.1, a = 0 and 2.2.
        if (d1 < d2) {
            c2 = c1;
            t2 = t1;
        }
        c1 = p->Capacitance;
        t1 = p->Temperature;
    }
    // Slope and intercept are kept in the members and overwritten by every call with two or more
    // points.
    b = platform::CheckedDiv(t2 - t1, c2 - c1);
    a = t1 - b * c1;
    return C * b + a;
}

TCapThermExtensionImpl::TCapThermExtensionImpl() {
    // The driver gets the time of day in seconds, so 09:30 gives 34200.
    const QTime now = platform::Clock().Now().time();
    m_CapTherm = TLCRGPIB::CreateAndInit(17, double(now.msecsSinceStartOfDay()) / 1000.0);
}

TCapThermometerExtension::TCapThermometerExtension(TBasicScriptEngine* pBasicScriptEngine)
    : TExtensionLevel(pBasicScriptEngine), pImpl(std::make_unique<TCapThermExtensionImpl>()) {}

TCapThermometerExtension::~TCapThermometerExtension() = default;

TScriptValue TCapThermometerExtension::QueryEvent(int theEvent) {
    // Answers the event number only while the meter has a measurement ready, otherwise 0.
    if (theEvent == kCapThermReadingEvent && pImpl->m_CapTherm->MeasReady())
        return TScriptValue(kCapThermReadingEvent);
    return TScriptValue(0);
}

void TCapThermometerExtension::AddPoint(int NumParameters) {
    TBasicScriptEngine* e = GetEngine();
    try {
        TCapThermTablePoint p;
        std::tie(p.Temperature, p.DelTemp) = ValueAndUncertainty(e->GetParameter(0));
        // With only a temperature, the capacitance and its time stamp come from the meter's last
        // reading, with uncertainty 1.
        if (NumParameters < 2) {
            p.Capacitance = pImpl->m_CapTherm->GetLastReading(p.TimeStamp);
            p.DelCap = 1;
        } else {
            std::tie(p.Capacitance, p.DelCap) = ValueAndUncertainty(e->GetParameter(1));
            // Now() counts days, so multiplying by 86400 gives seconds, as TimeStamp holds: 1.5
            // days is 129600 s.
            p.TimeStamp = NumParameters >= 3 ? e->GetParameter(2).AsFloat() : platform::Now() * 86400.0;
        }
        pImpl->m_Table.Add(p);
    } catch (const Exception& x) {
        // Any failure while reading parameters or the meter is raised again as a script run error
        // that names the table.
        throw EWizScriptRunError(QStringLiteral("While adding point to Cap.Therm. Table: %1").arg(x.Message()));
    }
}

TScriptValue TCapThermometerExtension::ExecuteOwn(int Instruction, int NumParameters) {
    TBasicScriptEngine* e = GetEngine();
    TLCRGPIB& meter = *pImpl->m_CapTherm;
    // Starting from AX leaves the script's result unchanged for instructions that answer nothing.
    TScriptValue result = e->AX;
    double stamp = 0;
    switch (Instruction) {
    case AddPtToCapThermTable: AddPoint(NumParameters); break;
    case ResetCapThermTable: pImpl->m_Table.Clear(); break;
    case WaitForCapThermReading:
        // The time-out is given in seconds and stored in days: 30 s becomes about 0.000347.
        if (NumParameters > 0)
            e->SetWaitTimeOut(e->GetParameter(0).AsFloat() / 86400.0);
        e->SetEventToWaitFor(kCapThermReadingEvent);
        break;
    case GetCapThermTemperature:
        // A given capacitance is interpolated as is; without one the meter's last reading is used
        // and its time stamp is ignored.
        result = TScriptValue(pImpl->m_Table.InterpolateTemp(NumParameters > 0 ? e->GetParameter(0).AsFloat()
                                                                               : meter.GetLastReading(stamp)));
        break;
    case GetCapThermCapacitance: result = TScriptValue(meter.GetLastReading(stamp)); break;
    case DoShortCorrection: result = TScriptValue(meter.PerformCorrection(ctShort)); break;
    case DoOpenCorrection: result = TScriptValue(meter.PerformCorrection(ctOpen)); break;
    case DoLoadCorrection: result = TScriptValue(meter.PerformCorrection(ctLoad)); break;
    case SetCapThermParameters:
        meter.ConfigMeas(e->GetParameter(0).AsFloat(), e->GetParameter(1).AsFloat(), e->GetParameter(2).AsFloat());
        break;
    default: break;
    }
    return result;
}
