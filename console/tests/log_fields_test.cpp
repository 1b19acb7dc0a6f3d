/*
 * Checks how FillLogFields copies the state, the event and the hardware readings into
 * theLogFields(), and how the diagnostics log then writes them. A fake engine is the log field
 * source; its hardware returns fixed readings and counts most reads, so a test can tell which
 * fields were fetched. Each test sets LoggingEnabled, LogFieldMask or DialogFieldMask, fills the
 * fields, and then checks FieldText, LogFieldText or the bytes in the log file. The message pump
 * hook runs between fields, which lets a test drop the source partway through a fill.
 */
#include "console/log_fields.h"

#include "console/he3_configuration.h"
#include "console/state_engine.h"
#include "he3hardware/he3_base.h"
#include "he3hardware/he3_sim.h"
#include "hostlink/diagnostics_log.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Fixed state number and ID, so field 0 of a filled log reads "0.100.103".
class FakeState : public TCState {
public:
    QString GetStateNumber() const override { return QStringLiteral("0.100.103"); }
    QString GetStateID() const override { return QStringLiteral("103"); }
};

// Hardware whose readings are fixed and which counts how often it was read.
class FakeHardware : public THe3_Base {
public:
    // Counts calls to the getters that a fill may skip. The probe check and the getters behind
    // fields 15 to 20 do not count, so the single pump-speed read in OnlyWantedFieldsAreRead gives
    // exactly 1.
    int reads = 0;
    // Cleared in the second half of FillsEveryWantedField to take the probe out, which leaves
    // field 10 (the 0.55 He3 temperature) empty.
    bool probe = true;
    // Returned as field 9, so the full fill expects "0.5".
    float setPoint = 0.5f;
    TPumpState GetPumpState() override {
        ++reads;
        return PumpNormalOperation;
    }
    int GetPumpSpeed() override {
        ++reads;
        return 42;
    }
    int GetPumpCurrent() override {
        ++reads;
        return 350;
    }
    int GetPumpTemperature() override {
        ++reads;
        return 31;
    }
    float GetHe3Pressure() override {
        ++reads;
        return 0.125f;
    }
    bool GetHe3SupplyValveOpen() override {
        ++reads;
        return true;
    }
    bool GetHe3ByPassValveOpen() override {
        ++reads;
        return false;
    }
    float ReadMainTemperatureSetpoint() override {
        ++reads;
        return setPoint;
    }
    bool GetHe3ProbeInserted() override { return probe; }
    float GetHe3Temperature() override {
        ++reads;
        return 0.55f;
    }
    TTempStatusCode GetTemperatureStatus() override {
        ++reads;
        return tsStable;
    }
    double SystemTemperature() override {
        ++reads;
        return 1.75;
    }
    float GetHe3HeaterCurrent() override {
        ++reads;
        return 2.5f;
    }
    float GetActiveTempSetPoint() override { return 0.6f; }
    double GetDirectTemperatureSetPoint() override { return 1.5; }
    double GetHe3TempSetPoint() override { return 0.45; }
    TTempStatusCode ReadCANHe3Status() override { return tsStable; }
    bool GetHe3PIDEnabled() override { return true; }
    // Returns -1 for a fresh reading, so the expected 1234.5 in field 21 shows that the field is
    // filled from the non-fresh value.
    double He3ThermometerResistance(bool bFresh) override { return bFresh ? -1 : 1234.5; }
    QString TemperatureStatusStr(TTempStatusCode Stat) override {
        return Stat == tsStable ? QStringLiteral("Stable") : QStringLiteral("?");
    }
};

// Log field source that hands FillLogFields the fake state, event and hardware. The const_casts
// satisfy the const interface while tests keep changing hw.
class Engine : public ILogFieldSource {
public:
    FakeState state;
    FakeHardware hw;
    TCEvent event = TCGotStableEvent;
    TCState* LogState() const override { return const_cast<FakeState*>(&state); }
    TCEvent LogEvent() const override { return event; }
    THe3_Base* LogHardware() const override { return const_cast<FakeHardware*>(&hw); }
};

class LogFieldsTest : public testing_support::HostileSettingsTest {
protected:
    // Starts each test from a clean diagnostics log and swaps the message pump for a counter, so a
    // test can see how often FillLogFields yielded.
    void SetUp() override {
        ResetTheDiagnosticsLog();
        SetLogFieldSource(&engine);
        LogFieldsMessagePump() = [this] { ++pumps; };
    }
    void TearDown() override { testing_support::ResetProcessWide(); }
    // Collects FieldText for every index, so a whole fill can be compared as one list of
    // kLogFieldCount entries.
    static QStringList Texts() {
        QStringList texts;
        for (int i = 0; i < kLogFieldCount; ++i)
            texts << theLogFields().FieldText(i);
        return texts;
    }

    Engine engine;
    int pumps = 0;
};

TEST_P(LogFieldsTest, FillsEveryWantedField) {
    theDiagnosticsLog().LoggingEnabled = 1;
    // 0x3FFFFF sets bits 0 to 21, one for each of the 22 fields in the expected list, so every
    // field is wanted.
    theDiagnosticsLog().LogFieldMask = 0x3FFFFF;
    He3Config().DebugMode = true;
    // The carriage return in the comment comes out as a colon in field 14.
    FillLogFields(QStringLiteral("valve\ropened"));
    EXPECT_EQ(Texts(), (QStringList{"0.100.103",
                                    EventNames(TCGotStableEvent),
                                    "Normal",
                                    "42",
                                    "350",
                                    "31",
                                    "0.125",
                                    "1",
                                    "0",
                                    "0.5",
                                    "0.55",
                                    QString::number(int(tsStable)),
                                    "1.75",
                                    "2.5",
                                    "valve:opened",
                                    "0.6",
                                    "1.5",
                                    "0.45",
                                    QString::number(int(tsStable)),
                                    "1",
                                    "10",
                                    "1234.5"}));
    EXPECT_EQ(pumps, 12); // after fields 2 to 11, 13 and 21

    // Without debug mode the debug fields are not read.
    ResetTheDiagnosticsLog();
    theDiagnosticsLog().LoggingEnabled = 1;
    theDiagnosticsLog().LogFieldMask = 0x3FFFFF;
    He3Config().DebugMode = false;
    // Probe out and debug mode off: field 10 and fields 15 to 21 must stay empty even though the
    // mask asks for them.
    engine.hw.probe = false;
    engine.hw.setPoint = 0;
    FillLogFields(QString());
    const QStringList texts = Texts();
    EXPECT_EQ(texts[10], "");
    for (int i = 15; i < kLogFieldCount; ++i)
        EXPECT_EQ(texts[i], "") << i;
}

TEST_P(LogFieldsTest, OnlyWantedFieldsAreRead) {
    // Logging off and nothing shown: only the comment is filled.
    theDiagnosticsLog().LogFieldMask = 0x3FFFFF;
    // LoggingEnabled is 0 after the reset, so the log mask alone fetches nothing from the
    // hardware.
    FillLogFields(QStringLiteral("hello"));
    EXPECT_EQ(engine.hw.reads, 0);
    EXPECT_EQ(theLogFields().FieldText(kCommentField), "hello");
    EXPECT_EQ(theLogFields().FieldText(0), "");

    // The dialog shows the pump speed: that one is read.
    theDiagnosticsLog().DialogFieldMask = 1u << 3;
    // With only bit 3 in the dialog mask, exactly one counted read (GetPumpSpeed) happens. The
    // comment field is emptied because this fill passes an empty comment.
    FillLogFields(QString());
    EXPECT_EQ(engine.hw.reads, 1);
    EXPECT_EQ(theLogFields().FieldText(3), "42");
    EXPECT_EQ(theLogFields().FieldText(kCommentField), "");
}

TEST_P(LogFieldsTest, StopsWhenTheEngineGoes) {
    theDiagnosticsLog().LoggingEnabled = 1;
    theDiagnosticsLog().LogFieldMask = 0x3FFFFF;
    // Pumps run after fields 2, 3 and 4, so the third pump drops the source right after field 4
    // (pump current) is filled. Field 5 and the comment must then stay empty.
    LogFieldsMessagePump() = [this] {
        if (++pumps == 3)
            ResetLogFieldSource(); // the engine shut down while messages ran
    };
    FillLogFields(QStringLiteral("late"));
    const QStringList texts = Texts();
    EXPECT_EQ(texts[4], "350");
    EXPECT_EQ(texts[5], "");
    EXPECT_EQ(texts[kCommentField], "");

    // No engine: nothing at all.
    FillLogFields(QStringLiteral("none"));
    // With no source set, FillLogFields returns without even storing the comment.
    EXPECT_EQ(theLogFields().FieldText(kCommentField), "");
}

TEST_P(LogFieldsTest, DialogTexts) {
    TFields& f = theLogFields();
    f.SetField(0, QStringLiteral("0.100.103"));
    f.SetField(3, 42);
    f.SetField(11, int(tsStable));
    // Field 0 is shown by its last dotted part, field 11 by the hardware's TemperatureStatusStr
    // text, and field 7 as a valve word: 0 is Close, 1 is Open, -1 is "---", and any other number
    // shows as its digits.
    EXPECT_EQ(LogFieldText(0), "103");
    EXPECT_EQ(LogFieldText(3), "42");
    EXPECT_EQ(LogFieldText(11), "Stable");
    for (const auto& [value, text] : {std::pair{0, "Close"}, {1, "Open"}, {-1, "---"}, {5, "5"}}) {
        f.SetField(7, value);
        EXPECT_EQ(LogFieldText(7), text);
    }
    // A field never set gives an empty text.
    EXPECT_EQ(LogFieldText(8), "");
}

TEST_P(LogFieldsTest, HooksStampWithTheHardwareObject) {
    ResetLogFieldSource();
    EXPECT_EQ(LogFieldSource(), nullptr); // no engine yet
    FillLogFields(QStringLiteral("ignored"));
    EXPECT_EQ(theLogFields().FieldText(kCommentField), "");

    QTemporaryDir dir;
    TDiagnosticsLog& log = theDiagnosticsLog();
    InstallLogHooks([] { return QStringLiteral("1.2.3.4"); });
    log.LogFileName = dir.filePath(QStringLiteral("d.dat"));
    log.LoggingEnabled = 1;
    He3Config().DebugMode = true;
    // No hardware object: the start comment cannot be stamped yet.
    log.StartLogging();
    // The file is already open, but with no hardware to stamp it the start record is held back.
    EXPECT_TRUE(log.LogFileOpen);
    EXPECT_TRUE(log.StartRecordPending);

    struct Stamped : THe3_Base {
        double GetTimeStamp() override { return 321; }
    };
    // Hardware whose time stamp is 321. With Overwrite set, the second StartLogging rewrites the
    // file and can now stamp the start record.
    SetTheHe3Hardware(std::make_unique<Stamped>());
    log.Overwrite = true;
    log.StartLogging();
    EXPECT_TRUE(log.LogFileOpen);
    QFile f(log.LogFileName);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.contains("\r\nBYAPP, Quelvo, 1.2.3.4, 1.0\r\n"));
    EXPECT_TRUE(bytes.contains(", Resistance (Ohms)\r\n"));
    // The stamp is printed as %15.2f. The 15 commas put the comment in field 14, and the 7
    // trailing commas are fields 15 to 21, written because DebugMode is on.
    EXPECT_TRUE(bytes.endsWith("         321.00,,,,,,,,,,,,,,,Started logging to file,,,,,,,\r\n"));
    ResetStateEngineGlobals();
}

// The console loads its log settings before it makes its hardware object: a
// log file that does not exist yet gets its header then, and from the first
// tick on its start record and the run's records.
TEST_P(LogFieldsTest, ANewLogStartedBeforeTheHardwareTakesTheRunsRecords) {
    // A manual clock lets the loop below step time by one second per tick.
    platform::ManualClock clock(QDateTime(QDate(2026, 1, 5), QTime(12, 0, 0)));
    platform::ScopedClock scopedClock(clock);
    testing_support::TempRegistry registry;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new/d.dat"));
    {
        // The settings the console reads at start: logging on, a record every 5 seconds, and only
        // pump speed (bit 3).
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(kLogSettingsKey), true));
        reg.WriteString(QStringLiteral("LogFile"), path);
        reg.WriteInteger(QStringLiteral("DefaultLogOn"), 1);
        reg.WriteInteger(QStringLiteral("LogInterval"), 5);
        reg.WriteInteger(QStringLiteral("FieldsToLog"), 1 << 3); // pump speed
    }
    ResetLogFieldSource();
    InstallLogHooks([] { return QString(); });
    // There is no source and no hardware yet, but LoadLogSettings still opens the file, in a
    // folder not created before, and writes its header.
    LoadLogSettings();
    TDiagnosticsLog& log = theDiagnosticsLog();
    EXPECT_EQ(log.LoggingEnabled, 1);
    ASSERT_TRUE(log.LogFileOpen);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray header = file.readAll();
    EXPECT_TRUE(header.endsWith(", Error string\r\n"));

    // The engine's ticks, as its cycle writes them, one a second.
    SetTheHe3Hardware(std::make_unique<THe3_Sim>());
    SetLogFieldSource(&engine);
    const double first = theHe3Hardware()->GetTimeStamp();
    // Ticks 0 to 5, one second apart, with an interval of 5. The start record and a record are
    // written at tick 0, the next record only at tick 5, and none at ticks 1 to 4.
    for (int tick = 0; tick <= 5; ++tick) {
        FillLogFields(QString());
        WriteLogLine(TCNoEvent, theHe3Hardware()->GetTimeStamp());
        clock.Advance(1000);
    }
    file.seek(header.size());
    const auto stamped = [first](double offset, const char* rest) {
        return QString::asprintf("%15.2f", first + offset).toLatin1() + rest + "\r\n";
    };
    // Pump speed 42 follows four commas, in field 3. Each line ends after field 14, with no debug
    // columns.
    EXPECT_EQ(file.readAll(), stamped(0, ",,,,,,,,,,,,,,,Started logging to file") + stamped(0, ",,,,42,,,,,,,,,,,") +
                                  stamped(5, ",,,,42,,,,,,,,,,,"));
    ResetStateEngineGlobals();
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(LogFieldsTest);
