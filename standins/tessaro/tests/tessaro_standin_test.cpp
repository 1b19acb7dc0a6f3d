// The host control application stand-in behaves as the host does: its
// chamber runs each command's operation to the status the host reports for
// it, and its main set point is the operator's, also while the option takes
// the set points over.

#include "standins/tessaro/host_chamber.h"

#include "hostlink/kyro_types.h"
#include "hostlink/tests/tessaro_standin.h"
#include "platform/automation.h"
#include "platform/errors.h"

#include <gtest/gtest.h>
#include <tuple>

namespace {

using standin::THostChamber;
using testing_support::TessaroStandin;

// The names of the host's chamber statuses, as the system reads them.
QString StatusName(int status) { return ChamberStatusStr(status); }

TEST(TessaroStandinTest, ChamberCommandsRunToTheHostsStatuses) {
    constexpr qint64 kT = THostChamber::kOperationMs;
    const struct {
        int command; // seal immediately 0 .. pump to high vacuum 5
        const char* running;
        const char* done;
        double pressure; // once done; < 0: as before the command
    } cases[] = {
        {0, "Sealed", "Sealed", -1.0},   {1, "Purging", "Purged", 5.0},    {2, "Venting", "Vented & Sealed", 760.0},
        {3, "Pumping", "Pumping", 0.01}, {4, "Venting", "Venting", 760.0}, {5, "HiVacStart", "HiVac", 1e-5},
    };
    for (const auto& c : cases) {
        for (const double before : {760.0, 0.01}) {
            THostChamber chamber;
            // Bring the chamber to the starting pressure first.
            ASSERT_TRUE(chamber.Command(before > 1 ? 2 : 3, 0));
            ASSERT_DOUBLE_EQ(chamber.Pressure(kT), before);
            const qint64 t0 = 5 * kT;
            ASSERT_TRUE(chamber.Command(c.command, t0));
            EXPECT_EQ(StatusName(chamber.Status(t0)), c.running) << c.command;
            EXPECT_EQ(StatusName(chamber.Status(t0 + kT - 1)), c.running) << c.command;
            const double halfway = chamber.Pressure(t0 + kT / 2);
            EXPECT_EQ(StatusName(chamber.Status(t0 + kT)), c.done) << c.command;
            const double after = c.pressure < 0 ? before : c.pressure;
            EXPECT_DOUBLE_EQ(chamber.Pressure(t0 + kT), after) << c.command;
            EXPECT_DOUBLE_EQ(chamber.Pressure(t0 + 100 * kT), after) << c.command;
            // On the way the pressure lies between where it was and where it goes.
            EXPECT_LE(halfway, std::max(before, after)) << c.command;
            EXPECT_GE(halfway, std::min(before, after)) << c.command;
            if (before != after) {
                EXPECT_NE(halfway, before) << c.command;
                EXPECT_NE(halfway, after) << c.command;
            }
        }
    }
}

TEST(TessaroStandinTest, ACommandDuringAnOperationStartsItsOwn) {
    THostChamber chamber;
    ASSERT_TRUE(chamber.Command(5, 0));
    EXPECT_EQ(chamber.Status(1000), 6);
    ASSERT_TRUE(chamber.Command(2, 2000));
    EXPECT_EQ(chamber.Status(2000 + THostChamber::kOperationMs - 1), 5);
    EXPECT_EQ(chamber.Status(2000 + THostChamber::kOperationMs), 2);
    EXPECT_DOUBLE_EQ(chamber.Pressure(2000 + THostChamber::kOperationMs), 760.0);
}

TEST(TessaroStandinTest, UnknownChamberCommandsChangeNothing) {
    THostChamber chamber;
    ASSERT_TRUE(chamber.Command(5, 0));
    for (const int command : {-1, 6, 14, 1000}) {
        EXPECT_FALSE(chamber.Command(command, 100)) << command;
        EXPECT_EQ(chamber.Status(100), 6) << command;
    }
    EXPECT_EQ(chamber.Status(THostChamber::kOperationMs), 7);
}

class TessaroStandinProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Started());
        object = platform::CreateOleObject(host.ProgId());
    }
    int Chamber() {
        QVariantList args{0};
        object.Invoke(QStringLiteral("GetChamber"), args);
        return args.value(0).toInt();
    }
    std::tuple<double, double, int> MainSetPoint() {
        QVariantList args{0.0, 0.0, 0};
        object.Invoke(QStringLiteral("GetTemperatureSetpoints"), args);
        return {args.value(0).toDouble(), args.value(1).toDouble(), args.value(2).toInt()};
    }

    TessaroStandin host{QStringLiteral("Nivora.exe")};
    platform::AutomationObject object;
};

// The stand-in runs on real time: the operation may end between two calls
// on a loaded machine, so its status is the one while it runs or its end.
TEST_F(TessaroStandinProcessTest, ChamberAnswersTheStatusOfTheCommandNotItsNumber) {
    const QStringList pumping{QStringLiteral("HiVacStart"), QStringLiteral("HiVac")};
    EXPECT_EQ(StatusName(Chamber()), "Sealed");
    object.Call(QStringLiteral("SetChamber"), {5}); // pump to high vacuum
    EXPECT_TRUE(pumping.contains(StatusName(Chamber()))) << qPrintable(StatusName(Chamber()));

    QString error;
    try {
        object.Call(QStringLiteral("SetChamber"), {6});
    } catch (const EOleSysError& e) {
        error = e.Message();
    }
    EXPECT_TRUE(error.contains(QStringLiteral("Unknown chamber command 6"))) << qPrintable(error);
    EXPECT_TRUE(pumping.contains(StatusName(Chamber()))) << qPrintable(StatusName(Chamber()));
    QVariantList pressure{0.0, -1};
    object.Invoke(QStringLiteral("GetPressure"), pressure);
    // How far it has fallen depends on how long the calls took; it never rises.
    EXPECT_LE(pressure.value(0).toDouble(), 5.0);
    EXPECT_EQ(pressure.value(1).toInt(), THostChamber::kPressureUnits);
}

TEST_F(TessaroStandinProcessTest, TheOperatorsSetPointIsTheHostsMainSetPoint) {
    // Without an option to hand it to, the host keeps it.
    EXPECT_EQ(host.Control(QStringLiteral("OperatorSetTemperature"), {4.5, 2.0, 1}).value(0).toString(), "kept");
    EXPECT_EQ(MainSetPoint(), std::make_tuple(4.5, 2.0, 1));
    // Redirected to an option (which cannot be reached here), the host still
    // answers the operator's set point as its own.
    object.Call(QStringLiteral("RegisterTempSetpointRedir"), {7});
    EXPECT_TRUE(host.Control(QStringLiteral("OperatorSetTemperature"), {0.4, 1.5, 0})
                    .value(0)
                    .toString()
                    .startsWith(QStringLiteral("forward failed")));
    EXPECT_EQ(MainSetPoint(), std::make_tuple(0.4, 1.5, 0));
}

} // namespace
