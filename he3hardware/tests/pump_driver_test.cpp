// Both pump drivers through the real pump serial library, against the pump
// controller stand-in on a pseudo-terminal. Staleness runs on the manual
// clock; the library and the stand-in run in real time.

#include "he3hardware/pump_controller_type.h"
#include "he3hardware/pump_v70.h"
#include "he3hardware/pump_v81.h"
#include "he3hardware/rs232.h"
#include "he3hardware/turbex_binding.h"
#include "platform/clock.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "standins/pumps/testing/pump_standin_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testing_support::TPumpStandin;
using testing_support::TPumpTestInstall;

// How long a wait for the library's polling thread or the other process may
// take at most: only a hang runs into it, however loaded the machine is.
constexpr int kThreadDeadlineMs = 60000;

// A frame of the window protocol as the stand-in logs it.
std::string NavigatorFrame(const std::string& text, const std::string& check) {
    std::string hex = "02 80";
    char b[4];
    for (unsigned char c : text + "\x03" + check) {
        std::snprintf(b, sizeof b, " %02X", unsigned(c));
        hex += b;
    }
    return hex;
}

class PumpDriverTest : public testing_support::HostileSettingsTest {
protected:
    void Start(const std::string& protocol, int answerWaitMs = TPumpTestInstall::kAnswerWaitMs) {
        m_standin = std::make_unique<TPumpStandin>(protocol);
        ASSERT_TRUE(m_standin->Ok());
        m_install.WriteInstallationKey();
        m_install.WriteTurbexIni(m_standin->SlavePath(), false, answerWaitMs);
    }
    void TearDown() override { UnloadPumpLibrary(); }
    // Past every cache interval of both drivers.
    void Later() { m_clock.Advance(10500); }
    std::string Control(const std::string& line) { return m_standin->Control(line); }
    std::vector<std::string> Frames() { return m_standin->Frames(); }
    std::string LastFrame() {
        const auto frames = Frames();
        return frames.empty() ? std::string() : frames.back();
    }

    TPumpTestInstall m_install;
    platform::ManualClock m_clock;
    platform::ScopedClock m_scopedClock{m_clock};
    std::unique_ptr<TPumpStandin> m_standin;
};

// ---- library binding --------------------------------------------------------

TEST_P(PumpDriverTest, WithoutTheInstallationKeyTheLoadRaises) {
    try {
        LoadPumpLibrary();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Quelvo not properly installed. He3 Registry section missing.");
    }
    EXPECT_THROW(TPumpV70(), Exception);
    EXPECT_THROW(TPumpV81(), Exception);
}

TEST_P(PumpDriverTest, WithoutTheLibraryBothDriversStartInComFailure) {
    // An empty folder, a relative one, and none at all.
    QDir(m_install.Path()).mkdir("empty");
    for (const QString& optionDir : {m_install.Path() + "/empty", QStringLiteral("bin"), QString("")}) {
        m_install.WriteInstallationKey(optionDir);
        EXPECT_FALSE(LoadPumpLibrary()) << qPrintable(optionDir);
    }

    TPumpV70 v70;
    EXPECT_EQ(v70.GetState(), RS232Failure);
    EXPECT_EQ(PumpStatusText(v70.GetState()), "Com Failure");
    // A command fails as a channel error; nothing calls an empty entry point.
    try {
        v70.StartPump();
        FAIL() << "start reported as done";
    } catch (const EPumpError& e) {
        EXPECT_EQ(e.Message(), "Unable to communicate with pump: Turbex not loaded");
    }
    EXPECT_THROW(v70.StopPump(), EPumpError);
    EXPECT_EQ(v70.GetRegSpeed(), 0);

    TPumpV81 v81;
    EXPECT_EQ(v81.GetState(), RS232Failure);
    v81.StartPump();
    v81.StopPump();
    EXPECT_TRUE(v81.Init(0));
    EXPECT_EQ(v81.GetState(), RS232Failure);
}

TEST_P(PumpDriverTest, ControllerTypeComesFromTheOptionConfigurationFile) {
    EXPECT_EQ(GetPumpControllerType(), "V70"); // no installation key at all
    m_install.WriteInstallationKey();
    EXPECT_EQ(GetPumpControllerType(), "V70");
    m_install.WriteControllerType("V81");
    EXPECT_EQ(GetPumpControllerType(), "V81");
}

// ---- the serial channel -------------------------------------------------------

TEST_P(PumpDriverTest, ChannelPollsThroughALibraryThread) {
    Start("v70");
    ASSERT_TRUE(LoadPumpLibrary());
    TRS232 port;
    QByteArray in;
    port.Send(QByteArray("\x49\xB7", 2));
    port.SetUseThread(true);
    // Straight after the thread started the library has no answer of its
    // own yet: this one is the direct exchange's.
    port.Receive(0, in);
    EXPECT_EQ(in.toHex(' '), "00 00");
    m_standin->ClearFrames();

    port.Send(QByteArray("\x49\xB7", 2));
    EXPECT_TRUE(Frames().empty());
    port.Send(QByteArray("\x4A\xB6", 2));
    EXPECT_EQ(Frames(), std::vector<std::string>{"4A B6"});

    // The thread's answer arrives within its interval.
    Control("status 3");
    QElapsedTimer timer;
    timer.start();
    bool polled = false;
    while (!polled && timer.elapsed() < kThreadDeadlineMs) {
        try {
            port.Receive(0, in);
            polled = in.toHex(' ') == "03 fd";
        } catch (const ENoAnswerYet&) {
        }
        if (!polled)
            QThread::msleep(20);
    }
    EXPECT_TRUE(polled);
    port.SetUseThread(false);
}

// ---- single-letter controller ---------------------------------------------------

TEST_P(PumpDriverTest, V70CommandsOnTheWire) {
    Start("v70");
    TPumpV70 pump;
    ASSERT_EQ(pump.GetState(), PumpStopped);
    EXPECT_EQ(pump.GetStatusString(), "Stopped");
    pump.StartPump();
    pump.GetSpeed();
    pump.GetRegSpeed();
    pump.GetCycleTime();
    pump.SetOperatingParameters(pump.GetOperatingParameters());
    pump.StopPump();
    const std::vector<std::string> expected{
        "49 B7", "41 BF", "4A B6", "47 B9", "4B B5", "47 B9", "48 50 84 03 00 00 00 00 00 64 4B 32", "44 BC", "42 BE"};
    EXPECT_EQ(Frames(), expected);
    EXPECT_EQ(pump.GetCycleTime(), 1234u);
    EXPECT_EQ(pump.GetCycleNumber(), 56);
    EXPECT_EQ(pump.MinSpeed(), 9);
    EXPECT_EQ(pump.MaxSpeed(), 75);
}

TEST_P(PumpDriverTest, V70SetPointsAreClampedIntoTheSettingsRecord) {
    Start("v70");
    TPumpV70 pump;
    const struct {
        bool speed;
        int value;
        int recordByte; // offset of the byte in the "H" frame
        int written;
    } cases[] = {
        {true, 100, 10, 75},   {true, 5, 10, 9},   {true, 40, 10, 40},
        {false, 2000, 9, 140}, {false, 50, 9, 10}, {false, 655, 9, 65},
    };
    for (const auto& c : cases) {
        if (c.speed)
            pump.SetSpeed(c.value);
        else
            pump.SetCurrent(c.value);
        const QByteArray frame = QByteArray::fromHex(QByteArray::fromStdString(LastFrame()));
        ASSERT_EQ(frame.size(), 12);
        EXPECT_EQ(frame[0], 'H');
        EXPECT_EQ(std::uint8_t(frame[c.recordByte]), c.written) << c.value;
    }
    EXPECT_EQ(pump.GetRegSpeed(), 40);
    EXPECT_EQ(pump.GetRegCurrent(), 650);
    EXPECT_NE(Control("state").find("setspeed 40"), std::string::npos);

    pump.WriteSoftStart(true);
    EXPECT_NE(Control("state").find("softstart 1"), std::string::npos);
}

TEST_P(PumpDriverTest, V70DecodesConditions) {
    Start("v70");
    Control("conditions 66FF501E");
    TPumpV70 pump;
    EXPECT_EQ(pump.GetCurrent(), 1000);
    EXPECT_EQ(pump.GetVoltage(), 75);
    EXPECT_EQ(pump.GetSpeed(), 75); // 80 capped
    EXPECT_EQ(pump.GetTemperature(), 30);
    EXPECT_EQ(pump.GetPower(), 75);
    EXPECT_EQ(Frames(), std::vector<std::string>{"4A B6"}); // one exchange, then the cache
}

TEST_P(PumpDriverTest, V70StatusValuesAndBadAnswers) {
    Start("v70", TPumpTestInstall::kSilentPumpWaitMs);
    TPumpV70 pump;
    const struct {
        const char* control;
        TPumpState state;
        const char* text;
        bool commandsAllowed;
    } cases[] = {
        {"status 3", PumpNormalOperation, "Normal", true},
        {"status 6", PumpFailure, "Pump Failure", false},
        {"status 8", PumpTuning, "Tuning", false},
        // Values the controller has no state for, among them the driver's
        // own RS232Failure, which would end status polling for good.
        {"status 11", BadResponse, "Bad Response", false},
        {"status 15", BadResponse, "Bad Response", false},
        {"status 0", PumpStopped, "Stopped", true},
        {"mode badcheck", BadResponse, "Bad Response", false},
        {"mode badlength", BadResponse, "Bad Response", false},
        {"mode silent", NoResponse, "No Response", false},
        {"mode normal", PumpStopped, "Stopped", true},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Control(c.control), std::string("ok ") + c.control);
        Later();
        EXPECT_EQ(pump.GetState(), c.state) << c.control;
        EXPECT_EQ(pump.GetStatusString(), c.text) << c.control;
        EXPECT_EQ(pump.CommandsAllowed(), c.commandsAllowed) << c.control;
    }
}

TEST_P(PumpDriverTest, V70RefusesStartInFailureButStillStops) {
    Start("v70");
    Control("fail on");
    TPumpV70 pump;
    ASSERT_EQ(pump.GetState(), PumpFailure);
    m_standin->ClearFrames();
    pump.StartPump();
    EXPECT_TRUE(Frames().empty());
    pump.StopPump();
    EXPECT_EQ(Frames(), std::vector<std::string>{"42 BE"});
}

TEST_P(PumpDriverTest, V70FollowsThePumpThroughItsPollingThreads) {
    Start("v70");
    Control("rate 0");
    TPumpV70 pump;
    EXPECT_EQ(pump.GetSpeed(), 0);
    pump.StartPump();
    // The conditions channel now answers from the library's polling thread.
    QElapsedTimer timer;
    timer.start();
    int speed = 0;
    while (speed != 75 && timer.elapsed() < kThreadDeadlineMs) {
        Later();
        // Until the thread has an answer a refresh holds commands back; the
        // status read allows them again, as the front panel's timer does.
        pump.GetState();
        speed = pump.GetSpeed();
        if (speed != 75)
            QThread::msleep(50);
    }
    EXPECT_EQ(speed, 75);
    EXPECT_EQ(pump.GetState(), PumpNormalOperation);
}

// ---- window controller ------------------------------------------------------------

TEST_P(PumpDriverTest, V81CommandsOnTheWire) {
    Start("v81");
    TPumpV81 pump;
    EXPECT_TRUE(pump.Init(0));
    pump.GetState();
    pump.StartPump();
    pump.SetSpeed(60);
    pump.SetSpeed(100);
    pump.StopPump();
    const std::vector<std::string> expected{
        NavigatorFrame("00810", "BA"),      NavigatorFrame("2050", "84"),       NavigatorFrame("00011", "B3"),
        NavigatorFrame("1201001000", "80"), NavigatorFrame("1201001350", "86"), NavigatorFrame("00010", "B2"),
    };
    EXPECT_EQ(Frames(), expected);
    EXPECT_EQ(pump.MinSpeed(), 15);
    EXPECT_EQ(pump.MaxSpeed(), 81);
}

TEST_P(PumpDriverTest, V81SpeedSetPointsReadBackAsWritten) {
    // The set point travels in Hz as six decimal digits ("001000" for 60,
    // "000833" for 50); leading zeros must not make it octal.
    Start("v81");
    TPumpV81 pump;
    for (int speed = 1; speed <= 100; ++speed) {
        pump.SetSpeed(speed);
        Later();
        EXPECT_EQ(pump.GetRegSpeed(), std::clamp(speed, 15, 81)) << speed;
    }
}

TEST_P(PumpDriverTest, V81StatusValues) {
    Start("v81");
    TPumpV81 pump;
    const struct {
        const char* control;
        TPumpState state;
        bool commandsAllowed;
    } cases[] = {
        {"status 5", PumpNormalOperation, true},
        {"status 3", PumpTuning, true},
        {"status 4", PumpBraking, true},
        {"status 0", PumpStopped, true},
        {"status 1", PumpWaitingForInterlock, false},
        {"status 12", BadResponse, false},
        {"status 6", PumpFailure, false},
    };
    for (const auto& c : cases) {
        Control(c.control);
        Later();
        EXPECT_EQ(pump.GetState(), c.state) << c.control;
        EXPECT_EQ(pump.GetStatusString(), PumpStatusText(c.state)) << c.control;
        EXPECT_EQ(pump.CommandsAllowed(), c.commandsAllowed) << c.control;
    }
    // In failure a start is refused without a frame; a stop still goes out.
    m_standin->ClearFrames();
    pump.StartPump();
    EXPECT_TRUE(Frames().empty());
    pump.StopPump();
    EXPECT_EQ(LastFrame(), NavigatorFrame("00010", "B2"));
}

TEST_P(PumpDriverTest, V81RefusedWriteThenRecovery) {
    Start("v81");
    TPumpV81 pump;
    ASSERT_EQ(pump.GetState(), PumpStopped);
    Control("refuse on");
    pump.StartPump();
    EXPECT_EQ(pump.GetState(), BadResponse);
    EXPECT_TRUE(pump.CommandsAllowed());

    Control("refuse off");
    Control("run");
    m_standin->ClearFrames();
    pump.SetSpeed(60);
    const std::vector<std::string> expected{NavigatorFrame("00810", "BA"), NavigatorFrame("2050", "84"),
                                            NavigatorFrame("1201001000", "80")};
    EXPECT_EQ(Frames(), expected);
    EXPECT_EQ(pump.GetState(), PumpNormalOperation);
}

TEST_P(PumpDriverTest, V81BadAnswersNeverPassForAState) {
    Start("v81", TPumpTestInstall::kSilentPumpWaitMs);
    TPumpV81 pump;
    const struct {
        const char* mode;
        TPumpState state;
    } cases[] = {{"badcheck", BadResponse}, {"badlength", BadResponse}, {"silent", NoResponse}};
    for (const auto& c : cases) {
        Control(std::string("mode ") + c.mode);
        // Twice: the second read starts with the recovery, whose garbled
        // status answer must not be taken as a state either.
        for (int i = 0; i < 2; ++i) {
            Later();
            EXPECT_EQ(pump.GetState(), c.state) << c.mode;
        }
        EXPECT_EQ(pump.GetSpeed(), 0) << c.mode;
        EXPECT_EQ(pump.GetState(), c.state) << c.mode;
    }
    Control("mode normal");
    Later();
    EXPECT_EQ(pump.GetState(), PumpStopped);
}

TEST_P(PumpDriverTest, V81Readings) {
    Start("v81");
    Control("run");
    Control("speed 45");
    Control("current 700");
    Control("voltage 24");
    Control("temp 31");
    TPumpV81 pump;
    EXPECT_EQ(pump.GetSpeed(), 45);
    EXPECT_EQ(pump.GetRegSpeed(), 81);
    EXPECT_EQ(pump.GetCurrent(), 700);
    EXPECT_EQ(pump.GetVoltage(), 24);
    EXPECT_EQ(pump.GetTemperature(), 31);
    EXPECT_EQ(pump.GetPower(), 16);
    EXPECT_EQ(pump.GetRegCurrent(), 0);

    // Speed is cached for 3 s, the others for 10 s.
    Control("speed 50");
    Control("temp 35");
    m_clock.Advance(3100);
    EXPECT_EQ(pump.GetSpeed(), 50);
    EXPECT_EQ(pump.GetTemperature(), 31);
    m_clock.Advance(7000);
    EXPECT_EQ(pump.GetTemperature(), 35);

    // A cache interval is a duration: the clocks going back an hour do not make
    // a fresh reading stale.
    Control("temp 40");
    m_clock.SetNow(m_clock.Now().addSecs(-3600));
    EXPECT_EQ(pump.GetTemperature(), 35);
}

TEST_P(PumpDriverTest, ControllerThatGoesAwayLeavesErrorStatesNotAHang) {
    for (const char* protocol : {"v70", "v81"}) {
        Start(protocol);
        std::unique_ptr<TPump> pump;
        if (std::string(protocol) == "v70")
            pump = std::make_unique<TPumpV70>();
        else
            pump = std::make_unique<TPumpV81>();
        ASSERT_EQ(pump->GetState(), PumpStopped) << protocol;
        m_standin.reset(); // the pseudo-terminal closes
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 3; ++i) {
            Later();
            const TPumpState state = pump->GetState();
            EXPECT_TRUE(state == NoResponse || state == BadResponse || state == RS232Failure) << protocol;
            pump->GetSpeed();
        }
        EXPECT_LT(timer.elapsed(), kThreadDeadlineMs) << protocol;
        pump.reset();
        UnloadPumpLibrary();
    }
}

// ---- two processes ------------------------------------------------------------------

TEST_P(PumpDriverTest, TwoProcessesPollingOneControllerGetTheirOwnAnswers) {
    Start("v70");
    Control("conditions 66FF501E");
    Control("status 3");
    TPumpV70 pump;
    ASSERT_EQ(pump.GetState(), PumpNormalOperation);

    QProcess other;
    other.setProcessEnvironment(m_install.Environment());
    other.start(testing_support::TestBinDir() + "/turbex_driver", {testing_support::ProgramBinDir() + "/libturbex.so"});
    ASSERT_TRUE(other.waitForStarted(kThreadDeadlineMs));
    QByteArray script = "attach\n";
    const int rounds = 20;
    for (int i = 0; i < rounds; ++i)
        script += "send 49B7\n";
    other.write(script);
    other.closeWriteChannel();

    // Meanwhile this process reads the conditions and the status directly.
    for (int i = 0; i < rounds; ++i) {
        Later();
        EXPECT_EQ(pump.GetState(), PumpNormalOperation);
        EXPECT_EQ(pump.GetTemperature(), 30);
    }
    ASSERT_TRUE(other.waitForFinished(kThreadDeadlineMs));
    const QList<QByteArray> lines = other.readAllStandardOutput().split('\n');
    int answers = 0;
    for (const QByteArray& line : lines) {
        if (line.startsWith("attach")) {
            EXPECT_EQ(line, "attach 0");
        }
        if (line.startsWith("send ")) {
            EXPECT_TRUE(line.startsWith("send 0 0 2 03FD")) << line.constData();
            ++answers;
        }
    }
    EXPECT_EQ(answers, rounds);
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(PumpDriverTest);
