#include "console/session_bus_need.h"

#include <gtest/gtest.h>

namespace {

const QString kLack = QStringLiteral("DBUS_SESSION_BUS_ADDRESS is not set");
const QString kProgram = QStringLiteral("/opt/quelvo/bin/cryostan");

// What each hardware type tells without a bus, and whether a set point given
// at the console can still reach its engine. -1 (no type in the file) and an
// unknown type make the host-bus back-end, as the engine does.
struct NeedCase {
    qint32 HardwareType;
    bool TakesSetPoints;
    const char* AtStart; // a piece of the line on standard error
    bool InStartMessage;
    bool LossWarned; // a lost bus is a warning on screen and in the log
};

const NeedCase kNeeds[] = {
    {0, true, "the stand-alone simulator runs without one", false, false},
    {1, false, "on the host bus (HardwareType=GPIB) the host controller hands every set point back", true, true},
    {2, false, "on a first-generation CAN module (HardwareType=CAN) the host controller hands every set point back",
     true, true},
    {-1, false, "on the host bus (HardwareType=GPIB)", true, true},
    {7, false, "on the host bus (HardwareType=GPIB)", true, true},
    // Their host's failure handles a lost bus.
    {3, true, "the host application cannot reach the console", true, false},
    {4, true, "the host application cannot reach the console", true, false},
};

TEST(SessionBusNeed, WithoutABusEachHardwareSaysWhatItLacksAndRefusesSetPointsThatCouldNotComeBack) {
    for (const NeedCase& c : kNeeds) {
        SCOPED_TRACE(c.HardwareType);
        const TSessionBusNeed need(c.HardwareType, kLack, kProgram);
        EXPECT_EQ(need.TakesSetPoints(), c.TakesSetPoints);
        const QString atStart = need.AtStart();
        EXPECT_TRUE(atStart.startsWith(QStringLiteral("no session bus (") + kLack + QStringLiteral("): ")))
            << qPrintable(atStart);
        EXPECT_TRUE(atStart.contains(QLatin1String(c.AtStart))) << qPrintable(atStart);
        EXPECT_EQ(!need.StartMessageTail().isEmpty(), c.InStartMessage);
        EXPECT_EQ(need.LossNeedsWarning(), c.LossWarned);
        EXPECT_FALSE(need.Lost().isEmpty());
        if (!c.TakesSetPoints) {
            // What it lacks, and the command that gets it, on every channel.
            for (const QString& text :
                 {atStart, need.StartMessageTail(), need.SetPointRefusal(QStringLiteral("300 K"))}) {
                EXPECT_TRUE(text.contains(kLack)) << qPrintable(text);
                EXPECT_TRUE(text.contains(QStringLiteral("dbus-run-session -- bash, and ") + kProgram))
                    << qPrintable(text);
                EXPECT_TRUE(text.contains(QLatin1String("scripts/run.sh"))) << qPrintable(text);
            }
            EXPECT_TRUE(need.SetPointRefusal(QStringLiteral("300 K")).contains(QLatin1String("stays 300 K")));
        }
    }
}

TEST(SessionBusNeed, WithABusNothingIsSaidAndEverySetPointIsTaken) {
    for (const NeedCase& c : kNeeds) {
        SCOPED_TRACE(c.HardwareType);
        const TSessionBusNeed need(c.HardwareType, QString(), kProgram);
        EXPECT_TRUE(need.TakesSetPoints());
        EXPECT_TRUE(need.AtStart().isEmpty());
        EXPECT_TRUE(need.StartMessageTail().isEmpty());
    }
}

} // namespace
