#pragma once
// Simulated turbo-pump controllers for the pump stand-in: a pump that spins
// up and brakes at a set rate, and the two controllers' serial protocols in
// front of it. Test controls change what the pump reports and how the
// controller answers.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pumpstandin {

using Bytes = std::string;
using Clock = std::chrono::steady_clock;

enum class TAnswerMode { Normal, Silent, BadCheck, BadLength, LowerCase };

// The pump behind either controller.
struct TSimulatedPump {
    enum Phase { Stopped, RampUp, Running, Braking };
    Phase phase = Stopped;
    double speed = 0;  // kRPM
    int setSpeed = 75; // kRPM
    double rate = 20;  // kRPM per second; 0: changes at once
    bool failure = false;
    bool softStart = false;
    int temperature = 25; // degrees Celsius
    std::optional<int> pinnedSpeed, pinnedCurrent, pinnedVoltage, forcedStatus;
    Clock::time_point last = Clock::now();

    void Advance(Clock::time_point now);
    void Start();
    void Stop();
    int ReportedSpeed() const; // kRPM
    int Current() const;       // mA
    int Voltage() const;       // V
};

class TController {
public:
    virtual ~TController() = default;
    // Takes bytes from the line; complete frames are logged into frames and
    // answered into answers (one answer per frame that gets one).
    void Feed(const Bytes& bytes, std::vector<Bytes>& frames, Bytes& answers);
    // Drops an incomplete frame after silence on the line; answers it for the log.
    Bytes DropPending();
    bool HasPending() const { return !m_pending.empty(); }
    // One control line from standard input; answers the reply line.
    std::string Control(const std::string& line);

    TSimulatedPump pump;
    TAnswerMode mode = TAnswerMode::Normal;
    bool refuseWrites = false;

protected:
    // Length of the frame at the start of pending: 0 when more bytes are
    // needed, -1 when the first byte starts no frame.
    virtual int FrameLength(const Bytes& pending) const = 0;
    // The answer to one frame (empty: none).
    virtual Bytes Answer(const Bytes& frame) = 0;
    virtual Bytes Mangle(const Bytes& answer) const = 0;
    virtual std::string ControlOwn(const std::string& word, const std::vector<std::string>& args);
    virtual int StatusValue() const = 0;

private:
    Bytes m_pending;
};

// The single-letter controller: letter, data ("H" only), additive check byte.
class TV70Controller : public TController {
public:
    TV70Controller();

protected:
    int FrameLength(const Bytes& pending) const override;
    Bytes Answer(const Bytes& frame) override;
    Bytes Mangle(const Bytes& answer) const override;
    std::string ControlOwn(const std::string& word, const std::vector<std::string>& args) override;
    int StatusValue() const override;

private:
    std::uint8_t m_record[10];
    std::optional<Bytes> m_conditions;
    std::uint32_t m_cycleTime = 1234;
    std::uint16_t m_cycleNumber = 56;
};

// The window controller: STX 0x80 window+code data ETX, two check digits.
class TV81Controller : public TController {
public:
    TV81Controller();

protected:
    int FrameLength(const Bytes& pending) const override;
    Bytes Answer(const Bytes& frame) override;
    Bytes Mangle(const Bytes& answer) const override;
    int StatusValue() const override;
};

std::string Hex(const Bytes& bytes);
Bytes FromHex(const std::string& hex);

} // namespace pumpstandin
