/*
 * Drives the single-letter controller. Commands and settings writes go through Exchange on the
 * command channel and raise EPumpError on failure; the J, G and K readings come through
 * PolledAnswer on their own channels. Each write or start/stop clears commandsAllowed while it
 * runs, and an exchange that raises or a refresh that fails leaves it cleared until a status read
 * through GetState sets it again from the pump's state. Getters refresh their cached group once
 * its time stamp is older than the refresh interval.
 */
#include "he3hardware/pump_v70.h"

#include "he3hardware/rs232.h"
#include "he3hardware/turbex_binding.h"
#include "platform/clock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::int32_t kMinCurrent = 100;  // mA
constexpr std::int32_t kMaxCurrent = 1400; // mA

// Record offsets of the bytes the driver changes one at a time.
constexpr int kSoftStartOffset = 7;
constexpr int kRegCurrentOffset = 8;
constexpr int kSetSpeedOffset = 9;

// Indexes past the answer read 0, so a short answer gives zero readings.
std::uint8_t Byte(const QByteArray& bytes, int i) {
    return i >= 0 && i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
}

// Nearest integer, halves to the even neighbour.
std::int32_t RoundEven(double value) { return static_cast<std::int32_t>(std::nearbyint(value)); }

QByteArray Frame(int index, const QByteArray& data = QByteArray()) {
    return AppendPumpChecksum(QByteArray(1, PumpLetter(index)) + data);
}

} // namespace

TPumpV70::TPumpV70() {
    // Without the pump library the driver starts in RS232Failure, which GetState never polls out
    // of.
    itsState = LoadPumpLibrary() ? PumpNormalOperation : RS232Failure;
    // The process owns the channels: they (and the library's polling
    // threads behind them) live as long as the process.
    itsCommandPort = &NewPumpChannel();
    itsCountersPort = &NewPumpChannel();
    itsSettingsPort = &NewPumpChannel();
    itsConditionsPort = &NewPumpChannel();
    commandsAllowed = true;
    // 3 seconds, stored as 3/86400 of a day to compare with PumpClockDays.
    SetRefreshInterval(3);
    itsTries = 1;
    MIN_SPEED = 9;
    MAX_SPEED = 75;
}

bool TPumpV70::Init(std::int32_t) { return true; }

void TPumpV70::Exchange(int index, const QByteArray& data, QByteArray& answer) {
    const TLegalPumpAnswer& legal = LegalPumpAnswer(index);
    int code = 0;
    // Extra attempts, if itsTries allows any, are 100 ms apart and resend the whole frame; a port
    // error or a failed answer check counts as a failed attempt.
    for (int attempt = 0; attempt < itsTries; ++attempt) {
        if (attempt > 0)
            platform::Clock().SleepMs(100);
        itsCommandPort->Send(Frame(index, data));
        itsCommandPort->Receive(legal.size(), answer);
        code = VerifyPumpAnswer(answer, legal);
        if (!itsCommandPort->ErrorStatus() && code == 0)
            return;
    }
    if (itsCommandPort->ErrorStatus())
        throw EPumpError(QStringLiteral("Unable to communicate with pump: ") + itsCommandPort->ErrorString());
    throw EPumpError(PumpAnswerErrorText(code));
}

void TPumpV70::StartPump() {
    if (!commandsAllowed)
        return;
    commandsAllowed = false;
    QByteArray answer;
    Exchange(pcStart, {}, answer);
    commandsAllowed = true;
}

// A stop goes out whatever the state: a pump in failure must still be
// stoppable, and a dropped stop must not look like a sent one.
void TPumpV70::StopPump() {
    commandsAllowed = false;
    QByteArray answer;
    Exchange(pcStop, {}, answer);
    commandsAllowed = true;
}

QString TPumpV70::GetStatusString() { return itsStatusText; }

void TPumpV70::WriteSettingsByte(int recordOffset, std::uint8_t value) {
    if (!commandsAllowed)
        return;
    commandsAllowed = false;
    QByteArray answer;
    Exchange(pcReadSettings, {}, answer);
    // A 13-byte "G" answer minus its two leading bytes and trailing check byte leaves the 10-byte
    // record, which the "H" frame carries back.
    QByteArray record = answer.mid(2, answer.size() - 3);
    record[recordOffset] = char(value);
    Exchange(pcWriteSettings, record, answer);
    commandsAllowed = true;
}

void TPumpV70::WriteSoftStart(bool bSoftStart) { WriteSettingsByte(kSoftStartOffset, bSoftStart ? 1 : 0); }

void TPumpV70::SetSpeed(std::int32_t value) {
    WriteSettingsByte(kSetSpeedOffset, std::uint8_t(std::clamp(value, MIN_SPEED, MAX_SPEED)));
}

void TPumpV70::SetCurrent(std::int32_t value) {
    // Example: 1234 mA is written as 123, in units of 10 mA; 50 mA is raised to 100 and written as
    // 10.
    WriteSettingsByte(kRegCurrentOffset, std::uint8_t(std::clamp(value, kMinCurrent, kMaxCurrent) / 10));
}

void TPumpV70::SetOperatingParameters(TWriteSettingsRecord itsParams) {
    itsParams.RegCurrent = std::clamp<std::uint8_t>(itsParams.RegCurrent, kMinCurrent / 10, kMaxCurrent / 10);
    itsParams.SetSpeed = std::uint8_t(std::clamp<std::int32_t>(itsParams.SetSpeed, MIN_SPEED, MAX_SPEED));
    if (!commandsAllowed)
        return;
    commandsAllowed = false;
    QByteArray answer;
    Exchange(pcWriteSettings, SettingsRecordToText(itsParams), answer);
    // After a full record write the "D" command applies it; the single-byte writes above send no
    // "D".
    Exchange(pcApplySettings, {}, answer);
    commandsAllowed = true;
}

TWriteSettingsRecord TPumpV70::GetOperatingParameters() {
    TWriteSettingsRecord record;
    // A zeroed record comes back when commands are blocked or the read fails; a failed read also
    // blocks commands.
    if (!commandsAllowed)
        return record;
    try {
        QByteArray answer;
        Exchange(pcReadSettings, {}, answer);
        TextToSettingsRecord(answer, record);
    } catch (const Exception&) {
        commandsAllowed = false;
    }
    return record;
}

std::uint8_t TPumpV70::SetPumpState(std::uint8_t value) {
    if (value > RS232Failure)
        value = BadResponse;
    // Only Stopped, WaitingForInterlock, Starting, Normal and both high-load states allow
    // commands. Example: 14 becomes BadResponse and blocks them.
    commandsAllowed = value < PumpFailure;
    itsStatusText = PumpStatusText(value);
    itsState = static_cast<TPumpState>(value);
    return value;
}

void TPumpV70::ReadStatus() {
    QByteArray answer;
    std::uint8_t state;
    try {
        Exchange(pcReadStatus, {}, answer);
        // Example: status byte 0x23 gives state 3 (PumpNormalOperation); 0x0A gives 10, above
        // PumpTuning, so BadResponse.
        state = Byte(answer, 0) & 0x0F;
        // The controller's values above the last pump state (and the
        // driver's own error states) are no state it can report.
        if (state > PumpTuning)
            state = BadResponse;
    } catch (const Exception& e) {
        itsStatusText = e.Message();
        // An empty answer means nothing came, so NoResponse; bytes that failed the checks mean
        // BadResponse.
        state = answer.isEmpty() ? NoResponse : BadResponse;
    }
    // Stamped after a failure as well, so a silent controller is asked at most once per refresh
    // interval.
    statusTime = PumpClockDays();
    SetPumpState(state);
}

TPumpState TPumpV70::GetState() {
    if (PumpReadingStale(statusTime, itsRefreshInterval) && itsState != RS232Failure)
        ReadStatus();
    return itsState;
}

void TPumpV70::PolledAnswer(TRS232& port, int index, QByteArray& answer) {
    const TLegalPumpAnswer& legal = LegalPumpAnswer(index);
    // The first call exchanges directly, then turns on the channel's thread mode with this
    // command; after that Send skips the repeated command and Receive reads the polling thread's
    // latest answer, raising when none is complete yet.
    port.Send(Frame(index));
    if (!port.UseThread())
        port.SetUseThread(true);
    port.Receive(legal.size(), answer);
    // A polled answer that fails its checks is fetched again directly on the command channel,
    // which raises if that also fails.
    if (VerifyPumpAnswer(answer, legal) != 0)
        Exchange(index, {}, answer);
}

void TPumpV70::RefreshConditionsReadings() {
    if (!commandsAllowed)
        return;
    try {
        QByteArray a;
        PolledAnswer(*itsConditionsPort, pcReadConditions, a);
        conditionsTime = PumpClockDays();
        // Example: byte 51 gives 51 × 25 / 2.55 = 500 mA, byte 255 gives 2500, cut to 1400 below;
        // voltage byte 102 gives 30 V.
        itsCurrent = RoundEven(Byte(a, 0) * 10 * 2.5 / 2.55);
        itsVoltage = RoundEven(Byte(a, 1) * 75 / 255.0);
        itsSpeed = Byte(a, 2);
        itsTemperature = Byte(a, 3);
        itsCurrent = std::min(itsCurrent, kMaxCurrent);
        itsSpeed = std::min(itsSpeed, MAX_SPEED);
    } catch (const Exception&) {
        // The next status read allows commands again from the pump's state.
        commandsAllowed = false;
    }
}

void TPumpV70::RefreshSettingsReadings() {
    if (!commandsAllowed)
        return;
    try {
        QByteArray a;
        PolledAnswer(*itsSettingsPort, pcReadSettings, a);
        settingsTime = PumpClockDays();
        // a is the whole "G" answer, so bytes 10 and 11 are record offsets 8 (RegCurrent, ×10 to
        // mA) and 9 (SetSpeed).
        itsRegCurrent = Byte(a, 10) * 10;
        itsRegSpeed = Byte(a, 11);
    } catch (const Exception&) {
        commandsAllowed = false;
    }
}

void TPumpV70::RefreshCountersReadings() {
    if (!commandsAllowed)
        return;
    try {
        QByteArray a;
        PolledAnswer(*itsCountersPort, pcReadCounters, a);
        countersTime = PumpClockDays();
        // Little-endian: bytes 0x10 0x27 0x00 0x00 give 10000; the cycle number takes bytes 6 and
        // 7 the same way.
        itsCycleTime = std::uint32_t(Byte(a, 0)) | std::uint32_t(Byte(a, 1)) << 8 | std::uint32_t(Byte(a, 2)) << 16 |
                       std::uint32_t(Byte(a, 3)) << 24;
        itsCycleNumber = std::int32_t(Byte(a, 6)) | std::int32_t(Byte(a, 7)) << 8;
    } catch (const Exception&) {
        commandsAllowed = false;
    }
}

void TPumpV70::RefreshConditionsWhenStale() {
    if (PumpReadingStale(conditionsTime, itsRefreshInterval))
        RefreshConditionsReadings();
}

std::int32_t TPumpV70::GetSpeed() {
    RefreshConditionsWhenStale();
    return itsSpeed;
}

std::int32_t TPumpV70::GetTemperature() {
    RefreshConditionsWhenStale();
    return itsTemperature;
}

std::int32_t TPumpV70::GetCurrent() {
    RefreshConditionsWhenStale();
    return itsCurrent;
}

std::int32_t TPumpV70::GetVoltage() {
    RefreshConditionsWhenStale();
    return itsVoltage;
}

std::int32_t TPumpV70::GetPower() {
    RefreshConditionsWhenStale();
    return itsCurrent * itsVoltage / 1000;
}

std::int32_t TPumpV70::GetRegSpeed() {
    if (PumpReadingStale(settingsTime, itsRefreshInterval))
        RefreshSettingsReadings();
    return itsRegSpeed;
}

std::int32_t TPumpV70::GetRegCurrent() {
    if (PumpReadingStale(settingsTime, itsRefreshInterval))
        RefreshSettingsReadings();
    return itsRegCurrent;
}

std::uint32_t TPumpV70::GetCycleTime() {
    if (PumpReadingStale(countersTime, itsRefreshInterval))
        RefreshCountersReadings();
    return itsCycleTime;
}

std::int32_t TPumpV70::GetCycleNumber() {
    if (PumpReadingStale(countersTime, itsRefreshInterval))
        RefreshCountersReadings();
    return itsCycleNumber;
}
