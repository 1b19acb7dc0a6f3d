/*
 * Publishes the running engine's field source and a message pump through two process-wide slots,
 * and fills the diagnostics log's record from them. FillLogFields reads each wanted field from the
 * source's state, event and hardware. Between hardware reads it runs the pump and stops as soon as
 * the source in force is no longer the one it started with. LogFieldText turns what FillLogFields
 * stored into the dialog's words. InstallLogHooks ties the log's time stamp, debug switch and
 * header version to the hardware, the configuration and the caller.
 */
#include "console/log_fields.h"

#include "console/he3_configuration.h"
#include "console/state_engine.h"
#include "he3hardware/he3_base.h"
#include "hostlink/diagnostics_log.h"

#include "platform/errors.h"
#include "platform/process_wide.h"

#include <QCoreApplication>

namespace {

// Function-local static, so the slot is made on the first call, whoever calls first.
platform::ProcessWide<ILogFieldSource>& SourceSlot() {
    static platform::ProcessWide<ILogFieldSource> slot;
    return slot;
}

// The slot's factory makes a pump that calls QCoreApplication::processEvents; the program or a
// test may assign another through LogFieldsMessagePump.
platform::ProcessWide<std::function<void()>>& PumpSlot() {
    static platform::ProcessWide<std::function<void()>> slot(
        [] { return std::make_unique<std::function<void()>>([] { QCoreApplication::processEvents(); }); });
    return slot;
}

// The temperature error (%) of field 20; a set point of 0 or below has none.
constexpr double kNoTemperatureError = 1000000.0;

} // namespace

ILogFieldSource* LogFieldSource() { return SourceSlot().Get(); }
void SetLogFieldSource(ILogFieldSource* source) { SourceSlot().Lend(source); }
void ResetLogFieldSource() { SourceSlot().Reset(); }

std::function<void()>& LogFieldsMessagePump() { return PumpSlot().Ref(); }
void ResetLogFieldsMessagePump() { PumpSlot().Reset(); }

void FillLogFields(const QString& comment) {
    ILogFieldSource* const engine = LogFieldSource();
    if (!engine)
        return;
    // Window messages run between readings; one of them may end the engine.
    auto engineGone = [engine] {
        // An empty pump is skipped. The captured pointer is then compared with the source in
        // force: a withdrawn (nullptr) or replaced source means the engine, and with it hw and its
        // state, may be gone.
        if (auto& pump = LogFieldsMessagePump())
            pump();
        return LogFieldSource() != engine;
    };
    // hw is read once; after each pump run only the source is checked again, never hw.
    TFields& fields = theLogFields();
    THe3_Base* hw = engine->LogHardware();

    if (LogFieldWanted(0)) {
        const TCState* state = engine->LogState();
        // With no current state the field holds an empty text.
        fields.SetField(0, state ? state->GetStateNumber() : QString());
    }
    if (LogFieldWanted(1))
        fields.SetField(1, EventNames(engine->LogEvent()));
    // Without hardware, fields 2 to 13 keep whatever an earlier fill stored.
    if (hw) {
        if (LogFieldWanted(2))
            fields.SetField(2, PumpStatusText(hw->GetPumpState()));
        if (engineGone())
            return;
        if (LogFieldWanted(3))
            fields.SetField(3, hw->GetPumpSpeed());
        if (engineGone())
            return;
        if (LogFieldWanted(4))
            fields.SetField(4, hw->GetPumpCurrent());
        if (engineGone())
            return;
        if (LogFieldWanted(5))
            fields.SetField(5, hw->GetPumpTemperature());
        if (engineGone())
            return;
        if (LogFieldWanted(6))
            fields.SetField(6, hw->GetHe3Pressure());
        if (engineGone())
            return;
        if (LogFieldWanted(7))
            fields.SetField(7, hw->GetHe3SupplyValveOpen() ? 1 : 0);
        if (engineGone())
            return;
        if (LogFieldWanted(8))
            fields.SetField(8, hw->GetHe3ByPassValveOpen() ? 1 : 0);
        if (engineGone())
            return;
        if (LogFieldWanted(9))
            fields.SetField(9, hw->ReadMainTemperatureSetpoint());
        if (engineGone())
            return;
        if (LogFieldWanted(10)) {
            // Without the probe the field holds an empty text, which LogToForm shows as "---".
            if (hw->GetHe3ProbeInserted())
                fields.SetField(10, hw->GetHe3Temperature());
            else
                fields.SetField(10, QString());
        }
        if (engineGone())
            return;
        if (LogFieldWanted(11))
            fields.SetField(11, static_cast<int>(hw->GetTemperatureStatus()));
        if (engineGone())
            return;
        if (LogFieldWanted(12))
            fields.SetField(12, hw->SystemTemperature());
        if (LogFieldWanted(13))
            fields.SetField(13, hw->GetHe3HeaterCurrent());
        if (engineGone())
            return;
    }

    // The comment field is written on every call that finds an engine, hardware or not; "a\rb" is
    // stored as "a:b".
    QString text = comment;
    text.replace(QLatin1Char('\r'), QLatin1Char(':'));
    fields.SetField(kCommentField, text);

    // The debug fields need both hardware and the configuration's DebugMode, and no pump runs
    // between them.
    if (hw && He3Config().DebugMode) {
        if (LogFieldWanted(15))
            fields.SetField(15, hw->GetActiveTempSetPoint());
        if (LogFieldWanted(16))
            fields.SetField(16, hw->GetDirectTemperatureSetPoint());
        if (LogFieldWanted(17))
            fields.SetField(17, hw->GetHe3TempSetPoint());
        if (LogFieldWanted(18))
            fields.SetField(18, static_cast<int>(hw->ReadCANHe3Status()));
        if (LogFieldWanted(19))
            fields.SetField(19, hw->GetHe3PIDEnabled() ? 1 : 0);
        if (LogFieldWanted(20)) {
            const double setPoint = hw->ReadMainTemperatureSetpoint();
            // Percent error of the probe temperature from the set point: set point 0.3,
            // temperature 0.33 gives 0.03 × 100 / 0.3 = 10.
            fields.SetField(20, setPoint > 0 ? (hw->GetHe3Temperature() - setPoint) * 100.0 / setPoint
                                             : kNoTemperatureError);
        }
        if (LogFieldWanted(21))
            fields.SetField(21, hw->He3ThermometerResistance(false));
    }
    // A last pump run; its answer is not needed since nothing is read after it.
    engineGone();
}

QString LogFieldText(int field) {
    ILogFieldSource* const engine = LogFieldSource();
    const TFields& fields = theLogFields();
    switch (field) {
    case 0:
        // Field 0's text comes from the engine's current state at call time, not from the stored
        // value.
        if (engine && engine->LogState())
            return engine->LogState()->GetStateID();
        break;
    case 7:
    case 8: {
        const QVariant value = fields.GetField(field);
        // Only a stored number is translated; an empty text or another number falls through to the
        // stored text.
        if (value.isValid() && !value.isNull() && value.typeId() != QMetaType::QString) {
            switch (value.toInt()) {
            case 0: return QStringLiteral("Close");
            case 1: return QStringLiteral("Open");
            case -1: return QStringLiteral("---");
            default: break;
            }
        }
        break;
    }
    case 11: {
        const QVariant value = fields.GetField(field);
        // The status text needs the hardware at call time; without it the stored number is shown.
        if (engine && engine->LogHardware() && value.isValid() && !value.isNull())
            return engine->LogHardware()->TemperatureStatusStr(static_cast<TTempStatusCode>(value.toInt()));
        break;
    }
    default: break;
    }
    return fields.FieldText(field);
}

void InstallLogHooks(std::function<QString()> versionText) {
    TLogHooks& hooks = theDiagnosticsLog().Hooks;
    // Before the hardware exists there is no time stamp.
    hooks.TimeStamp = []() -> std::optional<double> {
        THe3_Base* hw = theHe3Hardware();
        if (!hw)
            return std::nullopt;
        return hw->GetTimeStamp();
    };
    hooks.DebugMode = [] { return He3Config().DebugMode; };
    hooks.VersionText = std::move(versionText);
}
