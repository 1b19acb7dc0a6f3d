/*
 * Drives the window-protocol controller through one channel: every command, write and reading is a
 * single Exchange, which first tries to revive a controller left in an error state and turns a
 * failed exchange into RS232Failure, NoResponse or BadResponse. Readings are cached per kind with
 * their own time stamp, status and speed for 3 s and the rest for 10 s. SetPumpState maps the
 * controller's status values to pump states and sets commandsAllowed from the result.
 */
#include "he3hardware/pump_v81.h"

#include "he3hardware/navigator_pump_language.h"
#include "he3hardware/rs232.h"
#include "he3hardware/turbex_binding.h"
#include "platform/clock.h"
#include "platform/number_text.h"

#include <algorithm>

namespace {

constexpr char kAck = 0x06;

std::int32_t StrToIntDef(const QByteArray& text, std::int32_t def) {
    return platform::TryParseInt(QString::fromLatin1(text)).value_or(def);
}

} // namespace

TPumpV81::TPumpV81() {
    itsState = LoadPumpLibrary() ? PumpNormalOperation : RS232Failure;
    // The process owns the channels, as for the single-letter driver.
    itsCommandPort = &NewPumpChannel();
    for (TRS232*& port : itsUnusedPorts)
        port = &NewPumpChannel();
    commandsAllowed = true;
    for (int i = 0; i < rdCount; ++i)
        itsRefreshIntervals[i] = 10 / 86400.0;
    itsRefreshIntervals[rdStatus] = 3 / 86400.0;
    itsRefreshIntervals[rdSpeed] = 3 / 86400.0;
    MIN_SPEED = 15;
    MAX_SPEED = 81;
}

bool TPumpV81::Stale(TReading reading) const {
    return PumpReadingStale(itsRefreshTimes[reading], itsRefreshIntervals[reading]);
}

void TPumpV81::Refreshed(TReading reading) { itsRefreshTimes[reading] = PumpClockDays(); }

std::uint8_t TPumpV81::StatusFromData(const QByteArray& data) {
    // Unparsable data defaults to 7 (PumpBraking); only the low 4 bits count, and values above 8
    // become BadResponse. Example: "21" gives 21 & 15 = 5, which SetPumpState turns into
    // PumpNormalOperation.
    const std::int32_t value = StrToIntDef(data, PumpBraking) & 15;
    return value > PumpTuning ? std::uint8_t(BadResponse) : std::uint8_t(value);
}

QByteArray TPumpV81::Exchange(int index, const QByteArray& data, int* verifyCode) {
    // Recovery runs before any command but set-up itself when the channel reports an error or the
    // state is BadResponse or NoResponse; a failed set-up only pauses 100 ms, and the command
    // below is sent either way.
    if (index != ncSetUp && (itsCommandPort->ErrorStatus() || itsState == BadResponse || itsState == NoResponse)) {
        const navigator::TLegalPumpAnswer& setUp = NavigatorLegalAnswer(ncSetUp);
        QByteArray answer;
        itsCommandPort->Send(FrameNavigatorCommand(NavigatorCommandText(ncSetUp) + "0"));
        itsCommandPort->Receive(setUp.size(), answer);
        if (itsCommandPort->ErrorStatus() || VerifyNavigatorAnswer(answer, setUp) != 0) {
            platform::Clock().SleepMs(100);
        } else {
            const navigator::TLegalPumpAnswer& status = NavigatorLegalAnswer(ncReadStatus);
            itsCommandPort->Send(FrameNavigatorCommand(NavigatorCommandText(ncReadStatus)));
            itsCommandPort->Receive(status.size(), answer);
            // Only a sound answer tells the pump's state.
            if (!itsCommandPort->ErrorStatus() && VerifyNavigatorAnswer(answer, status) == 0)
                SetPumpState(StatusFromData(ExtractNavigatorData(answer, status)));
        }
    }

    const navigator::TLegalPumpAnswer& legal = NavigatorLegalAnswer(index);
    QByteArray answer;
    itsCommandPort->Send(FrameNavigatorCommand(NavigatorCommandText(index) + data));
    itsCommandPort->Receive(legal.size(), answer);
    const int code = VerifyNavigatorAnswer(answer, legal);
    if (verifyCode)
        *verifyCode = code;
    // The channel error outranks the answer check: code 1, nothing came, gives NoResponse, and any
    // other failure gives BadResponse.
    if (itsCommandPort->ErrorStatus())
        SetPumpState(RS232Failure);
    else if (code == 1)
        SetPumpState(NoResponse);
    else if (code != 0)
        SetPumpState(BadResponse);
    // Data that failed its checks is no reading.
    if (itsCommandPort->ErrorStatus() || code != 0)
        return QByteArray();
    return ExtractNavigatorData(answer, legal);
}

void TPumpV81::AcknowledgedWrite(int index, const QByteArray& data) {
    commandsAllowed = false;
    const QByteArray status = Exchange(index, data);
    // An empty result means Exchange already set an error state; only a non-empty acknowledgement
    // other than 0x06 is judged here.
    if (!status.isEmpty() && status[0] != kAck)
        SetPumpState(BadResponse);
    commandsAllowed = true;
}

bool TPumpV81::Init(std::int32_t) {
    Exchange(ncSetUp, "0");
    return true;
}

void TPumpV81::StartPump() {
    if (commandsAllowed)
        AcknowledgedWrite(ncStartStop, "1");
}

void TPumpV81::StopPump() { AcknowledgedWrite(ncStartStop, "0"); }

void TPumpV81::WriteSoftStart(bool bSoftStart) {
    if (commandsAllowed)
        AcknowledgedWrite(ncSoftStart, bSoftStart ? "1" : "0");
}

void TPumpV81::SetSpeed(std::int32_t value) {
    value = std::clamp(value, MIN_SPEED, MAX_SPEED);
    if (!commandsAllowed)
        return;
    itsRegSpeed = value;
    // Example: 60 kRPM is sent as 60 × 1000 / 60 = 1000; GetRegSpeed turns 1000 back into (60000 +
    // 500) / 1000 = 60.
    AcknowledgedWrite(ncWriteSpeed, NavigatorNumberText(value * 1000 / 60));
}

QString TPumpV81::GetStatusString() { return itsStatusText; }

TPumpState TPumpV81::GetState() {
    if (Stale(rdStatus) && itsState != RS232Failure) {
        int code = 0;
        const QByteArray data = Exchange(ncReadStatus, {}, &code);
        // On a failed read Exchange has already set the error state; only the text is renewed from
        // it.
        if (code == 0 && !data.isEmpty())
            SetPumpState(StatusFromData(data));
        else
            itsStatusText = PumpStatusText(itsState);
        // Stamped even after a failure, so a silent controller is asked at most every 3 s.
        Refreshed(rdStatus);
    }
    return itsState;
}

std::uint8_t TPumpV81::SetPumpState(std::uint8_t code) {
    switch (code) {
    // Controller values 3, 4 and 5 are remapped; 0..2 and 6..8 match the pump states as they
    // stand.
    case 3: code = PumpTuning; break;
    case 4: code = PumpBraking; break;
    case 5: code = PumpNormalOperation; break;
    default: break;
    }
    if (code > RS232Failure)
        code = BadResponse;
    // Interlock wait, failure and the three communication states block commands; stopped,
    // starting, running, high load, braking and tuning allow them.
    commandsAllowed = !(code == PumpWaitingForInterlock || code == PumpFailure || code == BadResponse ||
                        code == NoResponse || code == RS232Failure);
    itsStatusText = PumpStatusText(code);
    itsState = static_cast<TPumpState>(code);
    return code;
}

std::int32_t TPumpV81::ReadValue(int index) { return StrToIntDef(Exchange(index, {}), 0); }

std::int32_t TPumpV81::GetSpeed() {
    if (Stale(rdSpeed)) {
        // Rounds to the nearest thousand: 59600 gives (59600 + 500) / 1000 = 60.
        itsSpeed = (ReadValue(ncReadSpeed) + 500) / 1000;
        Refreshed(rdSpeed);
    }
    return itsSpeed;
}

std::int32_t TPumpV81::GetRegSpeed() {
    if (Stale(rdRegSpeed)) {
        itsRegSpeed = (ReadValue(ncReadRegSpeed) * 60 + 500) / 1000;
        Refreshed(rdRegSpeed);
    }
    return itsRegSpeed;
}

std::int32_t TPumpV81::GetCurrent() {
    if (Stale(rdCurrent)) {
        itsCurrent = ReadValue(ncReadCurrent);
        Refreshed(rdCurrent);
    }
    return itsCurrent;
}

std::int32_t TPumpV81::GetVoltage() {
    if (Stale(rdVoltage)) {
        itsVoltage = ReadValue(ncReadVoltage);
        Refreshed(rdVoltage);
    }
    return itsVoltage;
}

std::int32_t TPumpV81::GetTemperature() {
    if (Stale(rdTemperature)) {
        itsTemperature = ReadValue(ncReadTemperature);
        Refreshed(rdTemperature);
    }
    return itsTemperature;
}

std::int32_t TPumpV81::GetPower() {
    if (Stale(rdPower)) {
        // Power has its own time stamp and rereads current and voltage, updating their caches too;
        // 500 mA at 48 V gives 24 W.
        itsCurrent = ReadValue(ncReadCurrent);
        itsVoltage = ReadValue(ncReadVoltage);
        Refreshed(rdPower);
    }
    return itsCurrent * itsVoltage / 1000;
}

std::int32_t TPumpV81::GetRegCurrent() {
    // This driver has no regulation current: the reading is always 0 and SetCurrent below does
    // nothing.
    itsRegCurrent = 0;
    return 0;
}

void TPumpV81::SetCurrent(std::int32_t) {}
