/*
 * Simulates a pump and two serial controller protocols in front of it. Feed buffers line bytes,
 * asks the protocol's FrameLength where each frame ends, brings the pump up to the current time
 * with Advance, builds a reply with Answer and distorts it with Mangle according to the answer
 * mode. Control parses one test line; the common words are handled here and any other line goes to
 * the protocol's ControlOwn. The pump, the answer mode, refuseWrites and the pending buffer are
 * shared by both paths, so a control line changes what the next frame's answer reports.
 */
#include "pump_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace pumpstandin {

namespace {

// Framing bytes of the window protocol and the acknowledge bytes both protocols send for writes.
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;

// Splits on whitespace; a blank line gives no words, which Control reports as "error empty".
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Numbers on the wire and in the controls are decimal; "001000" is a thousand.
bool ToInt(const std::string& text, int& value) {
    try {
        size_t used = 0;
        value = std::stoi(text, &used, 10);
        // Rejects trailing text such as "12x", where stoi stops after two characters; a non-number
        // or an out-of-range value throws and is caught as false.
        return used == text.size();
    } catch (...) {
        return false;
    }
}

// "auto" clears a pinned value; a number pins it.
bool Pin(const std::vector<std::string>& args, std::optional<int>& pinned) {
    // Exactly one argument is required; a bad number leaves the pinned value as it was.
    if (args.size() != 1)
        return false;
    if (args[0] == "auto") {
        pinned.reset();
        return true;
    }
    int v = 0;
    if (!ToInt(args[0], v))
        return false;
    pinned = v;
    return true;
}

// Two upper-case hex digits, used both for the log and for the window protocol's check digits.
std::string Upper2(std::uint8_t x) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", unsigned(x));
    return b;
}

} // namespace

std::string Hex(const Bytes& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty())
            out += ' ';
        out += Upper2(c);
    }
    return out;
}

Bytes FromHex(const std::string& hex) {
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    // Non-hex characters were skipped, so "0A 1b2" gives the bytes 0x0A and 0x1B; a final odd
    // digit is dropped.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out += char(std::stoi(digits.substr(i, 2), nullptr, 16));
    return out;
}

// ---- the pump --------------------------------------------------------------

void TSimulatedPump::Advance(Clock::time_point now) {
    // Seconds since the last call; the pump only moves when Advance runs, which happens on each
    // frame and on "state".
    const double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    // With rate 20 and 0.5 s elapsed the step is 10 kRPM; a rate of 0 or below gives a step large
    // enough to reach the target at once.
    const double step = rate <= 0 ? 1e9 : rate * dt;
    switch (phase) {
    case RampUp:
    case Running:
        // Speed moves toward the set speed from either side, so lowering the set speed while
        // running slows the pump; min and max land exactly on setSpeed, which lets the equality
        // below switch to Running.
        if (speed < setSpeed)
            speed = std::min<double>(setSpeed, speed + step);
        else
            speed = std::max<double>(setSpeed, speed - step);
        phase = speed == setSpeed ? Running : phase;
        break;
    case Braking:
        speed = std::max(0.0, speed - step);
        if (speed == 0)
            phase = Stopped;
        break;
    case Stopped: break;
    }
}

void TSimulatedPump::Start() {
    // Ignored while failure is set or the pump is already ramping up or running.
    if (!failure && (phase == Stopped || phase == Braking))
        phase = RampUp;
}

void TSimulatedPump::Stop() {
    // Also brakes a pump that is still ramping up.
    if (phase != Stopped)
        phase = Braking;
}

// A pinned speed changes only the report; the simulated speed keeps moving underneath.
int TSimulatedPump::ReportedSpeed() const { return pinnedSpeed.value_or(int(std::lround(speed))); }

int TSimulatedPump::Current() const {
    if (pinnedCurrent)
        return *pinnedCurrent;
    // Braking draws no current, the same as standing still.
    switch (phase) {
    case RampUp: return 1400;
    case Running: return 600;
    default: return 0;
    }
}

int TSimulatedPump::Voltage() const {
    if (pinnedVoltage)
        return *pinnedVoltage;
    return phase == Stopped ? 0 : 48;
}

// ---- common controller -----------------------------------------------------

void TController::Feed(const Bytes& bytes, std::vector<Bytes>& frames, Bytes& answers) {
    // Bytes accumulate across calls; each pass takes one complete frame, and a partial frame stays
    // until more bytes arrive or DropPending clears it.
    m_pending += bytes;
    for (;;) {
        if (m_pending.empty())
            return;
        const int length = FrameLength(m_pending);
        if (length == 0)
            return;
        if (length < 0) {
            // Noise before a frame: dropped byte by byte.
            frames.push_back(m_pending.substr(0, 1));
            m_pending.erase(0, 1);
            continue;
        }
        const Bytes frame = m_pending.substr(0, size_t(length));
        m_pending.erase(0, size_t(length));
        frames.push_back(frame);
        // Advanced before answering so readings include the time since the last frame.
        pump.Advance(Clock::now());
        const Bytes answer = Answer(frame);
        // In silent mode the frame is still acted on; only its answer is withheld.
        if (answer.empty() || mode == TAnswerMode::Silent)
            continue;
        answers += Mangle(answer);
    }
}

Bytes TController::DropPending() {
    Bytes dropped;
    // The swap leaves the buffer empty, so HasPending turns false.
    dropped.swap(m_pending);
    return dropped;
}

std::string TController::Control(const std::string& line) {
    const std::vector<std::string> words = Words(line);
    if (words.empty())
        return "error empty";
    const std::string& word = words[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());
    bool ok = true;
    int v = 0;
    // A known word with the wrong number of arguments, or "temp" or "rate" with a bad number,
    // falls through to ControlOwn and is answered from there.
    if (word == "mode" && args.size() == 1) {
        if (args[0] == "normal")
            mode = TAnswerMode::Normal;
        else if (args[0] == "silent")
            mode = TAnswerMode::Silent;
        else if (args[0] == "badcheck")
            mode = TAnswerMode::BadCheck;
        else if (args[0] == "badlength")
            mode = TAnswerMode::BadLength;
        else if (args[0] == "lowercase")
            mode = TAnswerMode::LowerCase;
        else
            ok = false;
    } else if (word == "status") {
        // The reply is an error when the value lies outside 0..15.
        ok = Pin(args, pump.forcedStatus) &&
             (!pump.forcedStatus || (*pump.forcedStatus >= 0 && *pump.forcedStatus <= 15));
    } else if (word == "refuse" && args.size() == 1) {
        // Any argument other than "on" switches it off.
        refuseWrites = args[0] == "on";
    } else if (word == "fail" && args.size() == 1) {
        pump.failure = args[0] == "on";
    } else if (word == "speed") {
        ok = Pin(args, pump.pinnedSpeed);
    } else if (word == "current") {
        ok = Pin(args, pump.pinnedCurrent);
    } else if (word == "voltage") {
        ok = Pin(args, pump.pinnedVoltage);
    } else if (word == "temp" && args.size() == 1 && ToInt(args[0], v)) {
        pump.temperature = v;
    } else if (word == "rate" && args.size() == 1 && ToInt(args[0], v)) {
        pump.rate = v;
    } else if (word == "run") {
        // Jumps straight to the end state, bypassing the ramp and the failure check in Start.
        pump.phase = TSimulatedPump::Running;
        pump.speed = pump.setSpeed;
    } else if (word == "stop") {
        pump.phase = TSimulatedPump::Stopped;
        pump.speed = 0;
    } else if (word == "state") {
        // Advanced first so the reported speed is current.
        pump.Advance(Clock::now());
        std::ostringstream out;
        out << "state phase " << int(pump.phase) << " speed " << pump.ReportedSpeed() << " setspeed " << pump.setSpeed
            << " softstart " << (pump.softStart ? 1 : 0) << " status " << StatusValue();
        return out.str();
    } else {
        return ControlOwn(word, args);
    }
    return ok ? "ok " + line : "error " + line;
}

std::string TController::ControlOwn(const std::string&, const std::vector<std::string>&) {
    return "error unknown control";
}

// ---- single-letter controller ------------------------------------------------

namespace {

std::uint8_t Sum(const Bytes& bytes) {
    std::uint8_t s = 0;
    for (char c : bytes)
        s = std::uint8_t(s + std::uint8_t(c));
    return s;
}

// Appends the byte that makes the whole frame sum to zero modulo 256: a body of 0x06 gets 0xFA,
// and 0x06 + 0xFA = 0x100.
Bytes WithCheck(const Bytes& body) { return body + char(std::uint8_t(0 - Sum(body))); }

} // namespace

TV70Controller::TV70Controller()
    : m_record{80, 0x84, 0x03, 0, 0, 0, 0, 0, 100, 75} // threshold 80 %, run-up 900 s, 1000 mA, 75 kRPM
{
    // Byte 9 of the record is the set speed, 75 kRPM here.
    pump.setSpeed = m_record[9];
}

int TV70Controller::FrameLength(const Bytes& pending) const {
    const char letter = pending[0];
    if (letter < 'A' || letter > 'K')
        return -1;
    // 'H' carries the letter, ten record bytes and a check byte; every other letter is the letter
    // and a check byte.
    const int length = letter == 'H' ? 12 : 2;
    return int(pending.size()) >= length ? length : 0;
}

int TV70Controller::StatusValue() const {
    if (pump.forcedStatus)
        return *pump.forcedStatus;
    if (pump.failure)
        return 6;
    switch (pump.phase) {
    case TSimulatedPump::RampUp: return 2;
    case TSimulatedPump::Running: return 3;
    case TSimulatedPump::Braking: return 7;
    default: return 0;
    }
}

Bytes TV70Controller::Answer(const Bytes& frame) {
    if (Sum(frame) != 0)
        return {}; // a garbled frame is ignored, as the controller does
    // A refused write is still answered, with NAK in place of ACK.
    const Bytes ack = WithCheck(Bytes(1, refuseWrites ? kNak : kAck));
    switch (frame[0]) {
    case 'A':
        if (!refuseWrites)
            pump.Start();
        return ack;
    case 'B':
        if (!refuseWrites)
            pump.Stop();
        return ack;
    case 'C':
    case 'D':
    case 'F': return ack;
    case 'E': return WithCheck(Bytes(21, '\0'));
    // 'G', then 0x0A, then the ten record bytes, then the check byte.
    case 'G': return WithCheck(Bytes("G\x0A", 2) + Bytes(reinterpret_cast<const char*>(m_record), 10));
    case 'H':
        if (!refuseWrites) {
            // Frame bytes 1 to 10 become the record; byte 9 sets the speed and byte 7 the soft
            // start.
            std::copy(frame.begin() + 1, frame.begin() + 11, m_record);
            pump.setSpeed = m_record[9];
            pump.softStart = m_record[7] != 0;
        }
        return ack;
    case 'I': return WithCheck(Bytes(1, char(StatusValue() & 0xFF)));
    case 'J': {
        if (m_conditions)
            return WithCheck(*m_conditions);
        // 1400 mA gives lround(142.8) = 143 and 48 V gives lround(163.2) = 163; speed and
        // temperature go out raw, each clamped to one byte.
        const int current = std::clamp(int(std::lround(pump.Current() * 2.55 / 25)), 0, 255);
        const int voltage = std::clamp(int(std::lround(pump.Voltage() * 255 / 75.0)), 0, 255);
        Bytes body;
        body += char(current);
        body += char(voltage);
        body += char(std::clamp(pump.ReportedSpeed(), 0, 255));
        body += char(std::clamp(pump.temperature, 0, 255));
        return WithCheck(body);
    }
    case 'K': {
        // Bytes 0 to 3 hold the cycle time and bytes 6 and 7 the cycle number, low byte first:
        // 1234 gives D2 04 00 00, and 56 gives 38 00; the other bytes stay zero.
        Bytes body(10, '\0');
        for (int i = 0; i < 4; ++i)
            body[size_t(i)] = char((m_cycleTime >> (8 * i)) & 0xFF);
        body[6] = char(m_cycleNumber & 0xFF);
        body[7] = char(m_cycleNumber >> 8);
        return WithCheck(body);
    }
    default: return {};
    }
}

Bytes TV70Controller::Mangle(const Bytes& answer) const {
    Bytes out = answer;
    // Only the check byte or the length is spoiled; lower-case mode changes nothing in this binary
    // protocol.
    if (mode == TAnswerMode::BadCheck)
        out.back() = char(out.back() ^ 0x55);
    else if (mode == TAnswerMode::BadLength)
        out += '\0';
    return out;
}

std::string TV70Controller::ControlOwn(const std::string& word, const std::vector<std::string>& args) {
    // Rebuilt from the words, so the reply shows single spaces whatever the input had.
    std::string line = word;
    for (const std::string& a : args)
        line += " " + a;
    if (word == "conditions" && args.size() == 1) {
        if (args[0] == "auto")
            m_conditions.reset();
        else if (FromHex(args[0]).size() == 4)
            m_conditions = FromHex(args[0]);
        else
            return "error " + line;
        return "ok " + line;
    }
    int t = 0, n = 0;
    if (word == "counters" && args.size() == 2 && ToInt(args[0], t) && ToInt(args[1], n)) {
        // Truncated to the field widths, so a number of 70000 becomes 4464.
        m_cycleTime = std::uint32_t(t);
        m_cycleNumber = std::uint16_t(n);
        return "ok " + line;
    }
    return "error " + line;
}

// ---- window controller -------------------------------------------------------

namespace {

std::uint8_t Xor(const Bytes& bytes, size_t from, size_t to) {
    std::uint8_t x = 0;
    // The range is inclusive and clipped to the data.
    for (size_t i = from; i <= to && i < bytes.size(); ++i)
        x ^= std::uint8_t(bytes[i]);
    return x;
}

Bytes Framed(const Bytes& body) {
    // The check covers everything from 0x80 through ETX, leaving out STX.
    const Bytes frame = Bytes(1, kStx) + char(0x80) + body + kEtx;
    return frame + Upper2(Xor(frame, 1, frame.size() - 1));
}

std::string Six(long value) {
    char b[16];
    // Clamped to 0..999999 and zero-padded, so 1234 becomes "001234".
    std::snprintf(b, sizeof b, "%06ld", std::clamp(value, 0L, 999999L));
    return b;
}

} // namespace

TV81Controller::TV81Controller() { pump.setSpeed = 81; }

int TV81Controller::FrameLength(const Bytes& pending) const {
    if (pending[0] != kStx)
        return -1;
    // The first ETX ends the data; the frame closes two check digits later.
    const size_t etx = pending.find(kEtx);
    if (etx == Bytes::npos || pending.size() < etx + 3)
        return 0;
    return int(etx + 3);
}

int TV81Controller::StatusValue() const {
    if (pump.forcedStatus)
        return *pump.forcedStatus;
    if (pump.failure)
        return 6;
    switch (pump.phase) {
    case TSimulatedPump::RampUp: return 2;
    case TSimulatedPump::Running: return 5;
    case TSimulatedPump::Braking: return 4;
    default: return 0;
    }
}

Bytes TV81Controller::Answer(const Bytes& frame) {
    const size_t n = frame.size();
    // Nine bytes is the smallest frame: STX, 0x80, three window digits, the code, ETX and two
    // check digits. Lower-case check digits never match Upper2 and are ignored.
    if (n < 9 || std::uint8_t(frame[1]) != 0x80 || frame.substr(n - 2) != Upper2(Xor(frame, 1, n - 3)))
        return {};
    const std::string window = frame.substr(2, 3);
    const char code = frame[5];
    const std::string data = frame.substr(6, n - 9);
    // Code '1' writes; every other code reads.
    if (code == '1') {
        const Bytes refused = Framed(Bytes(1, kNak));
        if (refuseWrites)
            return refused;
        if (window == "000") {
            // "1" starts the pump; any other data stops it.
            if (data == "1")
                pump.Start();
            else
                pump.Stop();
        } else if (window == "100") {
            pump.softStart = data == "1";
        } else if (window == "120") {
            int hz = 0;
            if (data.find_first_not_of("0123456789") != std::string::npos || !ToInt(data, hz))
                return refused;
            // The driver writes the set point in Hz rounded down; the nearest kRPM is the one it meant.
            pump.setSpeed = (hz * 60 + 500) / 1000;
        } else if (window != "008" && window != "198") {
            return refused;
        }
        return Framed(Bytes(1, kAck));
    }
    // Unknown read windows answer 0. Window 226 gives kRPM times 1000; window 120 gives the
    // rounded frequency, so 81 kRPM reads back as 81030 / 60 = 1350.
    long value = 0;
    if (window == "200")
        value = pump.Current();
    else if (window == "201")
        value = pump.Voltage();
    else if (window == "204")
        value = pump.temperature;
    else if (window == "205")
        value = StatusValue();
    else if (window == "226")
        value = long(pump.ReportedSpeed()) * 1000;
    else if (window == "120")
        value = (long(pump.setSpeed) * 1000 + 30) / 60;
    // The reply repeats the request's window and code in front of the six-digit value.
    return Framed(window + code + Six(value));
}

Bytes TV81Controller::Mangle(const Bytes& answer) const {
    Bytes out = answer;
    const size_t n = out.size();
    if (mode == TAnswerMode::BadCheck) {
        // XOR with 0x11 changes both check digits.
        const Bytes wrong = Upper2(std::uint8_t(Xor(out, 1, n - 3) ^ 0x11));
        out.replace(n - 2, 2, wrong);
    } else if (mode == TAnswerMode::BadLength) {
        out += '0';
    } else if (mode == TAnswerMode::LowerCase) {
        // Only the hex letters A to F change, so a check made purely of decimal digits stays
        // valid.
        for (size_t i = n - 2; i < n; ++i)
            out[i] = char(std::tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

} // namespace pumpstandin
