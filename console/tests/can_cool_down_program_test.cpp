// The console on each CAN back-end with the stand-ins as they come: the CAN
// library stand-in's helium-3 module and the host (the host controller of
// the host library stand-in for the first generation, the host application
// stand-in for the second). They share one folder (NODARA_SIM_DIR), through
// which the module's thermometer follows the host's system temperature, as
// one insert in one host. The programs are the test builds on a fast clock,
// the CAN network at the same pace.

#include "console/tests/console_installation.h"
#include "standins/nodara/testing/nodara_sim_control.h"

namespace {

using namespace console_program_testing;

// The state walk of a cool-down as the diagnostics log records it.
const char* const kCoolDownWalk[] = {
    "--> Checking Hardware",
    "--> Initialize Hardware",
    "--> Waiting for temp. for high vacuum",
    "--> Waiting to achieve low temp.",
    "--> Temp. control using He3 heater",
    "--> Starting He3 circulation",
    "--> Circulating He3",
};

// The CAN network's folder, shared by the programs, with the network as it
// comes running at the fast clock's pace.
void ShareACanNetwork(Installation& inst) {
    const QString can = inst.dir.path() + QStringLiteral("/can");
    ASSERT_TRUE(QDir().mkpath(can));
    inst.env.insert(QStringLiteral("NODARA_SIM_DIR"), can);
    qputenv("NODARA_SIM_DIR", can.toLocal8Bit());
    {
        nodara_testing::SimControl sim(platform::JoinPath(ProgramBinDir(), QStringLiteral("libnodara.so")));
        ASSERT_EQ(sim.Reset(), 0);
        ASSERT_EQ(sim.SetParameter(0, "pace", QByteArray::number(QUELVO_FAST_CLOCK_PACE).constData()), 0);
    }
    qunsetenv("NODARA_SIM_DIR");
}

// Each step of the walk comes, in order, within the time given for all.
void ExpectTheWalkToCirculation(const QString& log, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    qsizetype from = 0;
    for (const char* step : kCoolDownWalk) {
        SCOPED_TRACE(step);
        qsizetype at = -1;
        ASSERT_TRUE(WaitUntil(
            [&] {
                at = ReadAll(log).indexOf(step, from);
                return at >= 0;
            },
            int(std::max<qint64>(1, deadline.remainingTime()))))
            << ReadAll(log).mid(from).right(4000).constData();
        from = at;
    }
}

// The console's time, in seconds, of a line of its diagnostics log (the
// time stamp in front of it).
double StampOf(const QByteArray& line) { return line.left(line.indexOf(',')).trimmed().toDouble(); }

// The temperature statuses the log's records give ("Temp Status (code)",
// the thirteenth field), each once, in the order they first come.
QList<QByteArray> TemperatureStatuses(const QByteArray& text) {
    constexpr qsizetype kTempStatusField = 12;
    QList<QByteArray> seen;
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray status = line.split(',').value(kTempStatusField).trimmed();
        if (!status.isEmpty() && !seen.contains(status))
            seen << status;
    }
    return seen;
}

// Once in "Circulating He3", the console stays there for an hour of its own
// time: no state follows it until a record stamped an hour later. A charge
// the console takes for leaked out ("Helium3 pressure too low. Leaked
// out?") ends in stand-by, as a shut-down does, and a pot that cannot reach
// the set point goes on into one-shot operation: each writes a state line.
// Held at the set point, the temperature gets stable within the hour: a
// host that waits for the status "stable" (1) before it measures gets it.
void ExpectCirculationToHoldAnHour(const QString& log, int timeoutMs) {
    const QByteArray circulating = "--> Circulating He3";
    // The log from the circulation's line on, and the lines after it.
    const auto since = [&] {
        const QByteArray all = ReadAll(log);
        const qsizetype at = all.indexOf(circulating);
        return at < 0 ? QByteArray() : all.mid(all.lastIndexOf('\n', at) + 1);
    };
    const auto after = [&](const QByteArray& text) { return text.mid(text.indexOf('\n') + 1); };
    const auto lastStamp = [](const QByteArray& text) {
        const QList<QByteArray> lines = text.trimmed().split('\n');
        return StampOf(lines.last());
    };
    const double start = StampOf(since());
    ASSERT_GT(start, 0) << "no circulation in the log";
    ASSERT_TRUE(WaitUntil(
        [&] {
            const QByteArray text = since();
            return after(text).contains("--> ") || lastStamp(text) >= start + 3600;
        },
        timeoutMs))
        << "the console's time ran " << lastStamp(since()) - start << " s of the hour";
    // What the log holds around the place where it went wrong.
    const auto around = [](const QByteArray& text, qsizetype at) {
        return text.mid(std::max<qsizetype>(0, at - 3000), 4000);
    };
    const QByteArray later = after(since());
    const qsizetype change = later.indexOf("--> ");
    EXPECT_LT(change, 0) << around(later, change).constData();
    const qsizetype leak = later.indexOf("LeakedOut");
    EXPECT_LT(leak, 0) << around(later, leak).constData();
    const QList<QByteArray> statuses = TemperatureStatuses(later);
    EXPECT_TRUE(statuses.contains("1")) << "the temperature statuses of the hour: " << statuses.join(' ').constData()
                                        << "\n"
                                        << later.right(2000).constData();
}

// A private installation of the fast-clock builds on a CAN network of its
// own, the console keeping its diagnostics log at log.
class CanCoolDownProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        inst.UseFastClockBuilds();
        ShareACanNetwork(inst);
        KeepTheLogAt(inst, log);
    }

    Installation inst;
    const QString log = inst.dir.path() + QStringLiteral("/Quelvo.dat");
};

// First generation: the console runs by hand with HardwareType=CAN; the
// host controller is the library stand-in inside it, so the set point of
// 0.4 K comes from a crash record, as a console started again after a crash
// takes it. It circulates on for an hour.
TEST_F(CanCoolDownProgramTest, TheFirstGenerationCoolsToCirculationAndHoldsItOnTheStandIns) {
    Installation::Write(inst.config, "[System]\r\nHardwareType=CAN\r\n");
    inst.AddACrashRecordOfNow(400, double(0.4f));
    ASSERT_TRUE(inst.StartBus());

    QProcess console;
    inst.StartCryostan(console);
    ASSERT_TRUE(console.waitForStarted(kStartMs));
    ExpectTheWalkToCirculation(log, 600000);
    ExpectCirculationToHoldAnHour(log, 600000);
    ::kill(pid_t(console.processId()), SIGKILL);
    console.waitForFinished(kAnswerMs);
}

// Second generation: the host application installs the option on its CAN
// module, and its operator asks for 0.4 K. It circulates on for an hour.
TEST_F(CanCoolDownProgramTest, TheSecondGenerationCoolsToCirculationAndHoldsItOnTheStandIns) {
    ASSERT_EQ(inst.Cryostan({QStringLiteral("--regserver")}), 0);
    ASSERT_TRUE(inst.StartBus());
    ASSERT_TRUE(inst.StartHost());
    ASSERT_EQ(inst.ControlText(QStringLiteral("CreateOption")), QStringLiteral("created"));
    ASSERT_EQ(inst.ControlText(QStringLiteral("OptionInstallEx"), {7, 0, 0, qulonglong(0)}), QStringLiteral("0"));
    ASSERT_TRUE(inst.WaitUntilControlling()) << ReadAll(log).right(4000).constData();
    ASSERT_TRUE(inst.OperatorSets(0.4, 20.0)) << qPrintable(inst.RunningValue(QStringLiteral("State")));
    ExpectTheWalkToCirculation(log, 600000);
    ExpectCirculationToHoldAnHour(log, 600000);
}

} // namespace
