// The engine object: creation, crash record, destruction, and the transition
// mechanics of the state classes.

#include "console/he3_configuration.h"
#include "console/option_object.h"
#include "console/states/circulating_state.h"
#include "console/states/control_system_htr_fast_state.h"
#include "console/states/control_system_htr_slow_state.h"
#include "console/states/he3_standby_state.h"
#include "console/states/one_shot_state.h"
#include "console/states/probe_out_state.h"
#include "console/states/spin_down_pump_state.h"
#include "console/states/standby_state.h"
#include "console/states/state_support.h"
#include "console/states/waiting_for_hardware_state.h"
#include "console/tests/scenario_fixture.h"
#include "he3hardware/he3_console_flags.h"
#include "he3hardware/he3_nivora_sim.h"
#include "hostlink/tests/tessaro_standin.h"
#include "platform/atomic_file.h"
#include "platform/delphi_datetime.h"
#include "platform/program_path.h"
#include "platform/testing/hostile_settings.h"

#include <QCoreApplication>
#include <QMap>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

namespace {

QByteArray Bytes(double value) {
    QByteArray b(8, '\0');
    std::memcpy(b.data(), &value, 8);
    return b;
}

double DayFraction(const QTime& t) { return t.msecsSinceStartOfDay() / 86400000.0; }

class EngineTest : public testing_support::UnderBothSettings<ScenarioTest> {
protected:
    // A crash record as a crashed console left it.
    void WriteCrashRecord(const QVariant& state, const QByteArray& time, const QByteArray& setPoint) {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        reg.OpenKey(QString::fromLatin1(kRunningKey), true);
        if (state.typeId() == QMetaType::QString)
            reg.WriteString(QStringLiteral("State"), state.toString());
        else
            reg.WriteInteger(QStringLiteral("State"), state.toInt());
        reg.WriteBinaryData(QStringLiteral("Time"), time);
        reg.WriteBinaryData(QStringLiteral("SetPoint"), setPoint);
        reg.CloseKey();
    }

    void CreateEngine() {
        WriteConfig();
        SetTheStateEngine(std::make_unique<TStateEngine>());
    }

    // The record as the console of this release writes it: also dated.
    void DateCrashRecord(const QVariant& dateTime) {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        reg.OpenKey(QString::fromLatin1(kRunningKey), true);
        if (dateTime.typeId() == QMetaType::QDateTime)
            reg.WriteString(QStringLiteral("DateTime"), platform::FormatIsoDateTime(dateTime.toDateTime()));
        else if (dateTime.typeId() == QMetaType::QString)
            reg.WriteString(QStringLiteral("DateTime"), dateTime.toString());
        else
            reg.WriteInteger(QStringLiteral("DateTime"), dateTime.toInt());
        reg.CloseKey();
    }

    // The note of a shut-down asked for, as a console of this release leaves it.
    void NoteShutDownInCrashRecord(const QVariant& value) {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        reg.OpenKey(QString::fromLatin1(kRunningKey), true);
        if (value.typeId() == QMetaType::QString)
            reg.WriteString(QString::fromLatin1(kShutDownAskedValue), value.toString());
        else
            reg.WriteInteger(QString::fromLatin1(kShutDownAskedValue), value.toInt());
        reg.CloseKey();
    }

    // The host-coupled simulator the engine makes (sim), on a host whose
    // operator asked for 0.4 K, which the host still chases.
    void OnAHostChasingItsRequest(testing_support::TessaroStandin& host, THe3_NivoraSim*& sim) {
        ASSERT_TRUE(host.Started());
        ASSERT_TRUE(hostlink::ConnectNivoraHost());
        theHe3ConsoleFlags().HostOptionHandle = 7;
        SetActivatedByHost(true);
        EXPECT_EQ(host.Control(QStringLiteral("OperatorSetTemperature"), {0.4, 10.0, 0}).value(0).toString(),
                  QStringLiteral("kept"));
        host.Control(QStringLiteral("PinMainTemperature"), {250.0, int(tsChasing)});
        SetHe3HardwareFactory([&sim](qint32) {
            auto hw = std::make_unique<THe3_NivoraSim>();
            sim = hw.get();
            return std::unique_ptr<THe3_Base>(std::move(hw));
        });
    }

    // The crash record's values as the hive holds them.
    static QMap<QString, QString> RecordValues() {
        QMap<QString, QString> values;
        platform::RegistryStore store(platform::RegHive::LocalMachine);
        for (const QString& name : store.ValueNames(QString::fromLatin1(kRunningKey))) {
            const std::optional<platform::RegValue> v = store.ReadValue(QString::fromLatin1(kRunningKey), name);
            if (v)
                values.insert(name, v->Type == platform::RegValueType::Binary ? QString::fromLatin1(v->Binary.toHex())
                                    : v->Type == platform::RegValueType::Integer ? QString::number(v->Integer)
                                                                                 : v->String);
        }
        return values;
    }
};

TEST_P(EngineTest, CrashRecordRestoresARecentSetPointOnly) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        QVariant state;
        QByteArray time;
        QByteArray setPoint;
        QTime now;
        bool crashed;
        bool restored;
        int crashStateID;
    } cases[] = {
        {"302 s later", 600, Bytes(DayFraction(QTime(10, 0, 0))), Bytes(0.3), QTime(10, 5, 2), true, true, 600},
        {"303 s later", 600, Bytes(DayFraction(QTime(10, 0, 0))), Bytes(0.3), QTime(10, 5, 3), true, false, 103},
        {"written later in the day", 600, Bytes(DayFraction(QTime(23, 58, 0))), Bytes(1.5), QTime(9, 0, 0), true, true,
         600},
        {"start-up defaults", 104, Bytes(0.0), Bytes(0.0), QTime(12, 0, 0), false, false, 103},
        {"set point not a number", 600, Bytes(DayFraction(QTime(12, 0, 0))), Bytes(nan), QTime(12, 0, 10), true, false,
         600},
        {"set point out of range", 600, Bytes(DayFraction(QTime(12, 0, 0))), Bytes(500.0), QTime(12, 0, 10), true,
         false, 600},
        {"state of the wrong type", QStringLiteral("600"), Bytes(DayFraction(QTime(12, 0, 0))), Bytes(0.3),
         QTime(12, 0, 10), false, false, 103},
        {"time of the wrong size", 600, QByteArray(4, '\1'), Bytes(0.3), QTime(12, 0, 10), false, false, 103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStateEngineGlobals();
        SetHe3HardwareFactory([](qint32) { return std::unique_ptr<THe3_Base>(std::make_unique<TScenarioHardware>()); });
        WriteCrashRecord(c.state, c.time, c.setPoint);
        m_clock.SetNow(QDateTime(QDate(2026, 1, 6), c.now));
        CreateEngine();
        TStateEngine* engine = theStateEngine();
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->bReallyCrashed, c.crashed);
        EXPECT_EQ(engine->CrashStateID, c.crashStateID);
        ASSERT_NE(theUser(), nullptr);
        EXPECT_EQ(theUser()->HaveNewSetPoint(), c.restored);
        EXPECT_EQ(engine->theEvent, TCStartEvent);
        EXPECT_EQ(engine->theState->GetStateID(), QStringLiteral("0"));
    }
}

// A record of this release is dated: its date and time decide whether it is
// recent, up to 302.4 s old and no more than a minute ahead, whatever its
// time of day says; one whose date cannot be read is old. In the hostile run
// the clocks have gone forward an hour since the first case's record was
// written, two minutes before. The stand-alone simulator's own set point
// (the log's "He3 Set Point (K)", its window's "User Setpoint") shows the one
// taken up.
TEST_P(EngineTest, ADatedCrashRecordIsRecentByItsDateAndTime) {
    const QDateTime now = testing_support::MinuteBeforeClocksGoForward().addSecs(120);
    const QDateTime lastYear = now.addYears(-1);
    struct Case {
        const char* name;
        QDateTime timeOfDay; // the record's Time
        QVariant dateTime;
        bool restored;
    } cases[] = {
        {"across the change of the clocks", now.addSecs(-120), now.addSecs(-120), true},
        {"302 s ago", now.addSecs(-302), now.addSecs(-302), true},
        {"303 s ago", now.addSecs(-303), now.addSecs(-303), false},
        {"yesterday, later in the day", now.addDays(-1).addSecs(3600), now.addDays(-1).addSecs(3600), false},
        {"a year ago at this time", lastYear, lastYear, false},
        {"half a minute ahead", now.addSecs(30), now.addSecs(30), true},
        {"two minutes ahead", now.addSecs(120), now.addSecs(120), false},
        {"a date that names no instant", now, now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")), false},
        {"a garbled date", now, QStringLiteral("29.03.2026 03:01"), false},
        {"a date of the wrong type", now, 46000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStateEngineGlobals();
        SetHe3HardwareFactory([](qint32) { return std::unique_ptr<THe3_Base>(std::make_unique<TScenarioHardware>()); });
        m_clock.SetNow(now);
        WriteCrashRecord(600, Bytes(DayFraction(c.timeOfDay.time())), Bytes(double(0.4f)));
        DateCrashRecord(c.dateTime);
        CreateEngine();
        TStateEngine* engine = theStateEngine();
        ASSERT_TRUE(engine && theUser());
        EXPECT_TRUE(engine->bReallyCrashed) << "the warning tells of the record in any case";
        EXPECT_EQ(theUser()->HaveNewSetPoint(), c.restored);
        EXPECT_EQ(engine->CrashStateID, c.restored ? 600 : 103);
        THe3_Base* hw = theHe3Hardware();
        EXPECT_EQ(hw->ReadMainTemperatureSetpoint(), c.restored ? 0.4f : 300.0f);
        EXPECT_FALSE(hw->GetResetHaveNewSetPoint()) << "the request box holds the set point already";
    }
}

// A record that notes a shut-down asked for is one cut short (a console
// killed or closed at once in the middle of it): it is finished, at any age.
// No set point is taken up from it, however recent, and the engine asks for
// the shut-down again, so that its first evolution goes to stand-by. Without
// the note (a crash while cooling, a record of an earlier release) a recent
// record's set point is taken up as before. A note that cannot be read is
// one all the same: the insert is only ever shut down from it.
TEST_P(EngineTest, ARecordNotingAShutDownIsFinishedAtAnyAge) {
    // Ten minutes before the clocks go forward in the hostile run: the time
    // of day of the records of an earlier release is as plain as their age.
    const QDateTime now = testing_support::MinuteBeforeClocksGoForward().addSecs(-600);
    const struct Age {
        const char* name;
        QDateTime written;
        bool dated; // else a record of an earlier release
        QVariant dateTime;
        bool recent;
    } ages[] = {
        {"2 min ago", now.addSecs(-120), true, {}, true},
        {"303 s ago", now.addSecs(-303), true, {}, false},
        {"yesterday, later in the day", now.addDays(-1).addSecs(3600), true, {}, false},
        {"two minutes ahead", now.addSecs(120), true, {}, false},
        {"a garbled date", now, true, QStringLiteral("29.03.2026 03:01"), false},
        {"an earlier release's, 100 s ago", now.addSecs(-100), false, {}, true},
        {"an earlier release's, 400 s ago", now.addSecs(-400), false, {}, false},
    };
    const struct Note {
        const char* name;
        QVariant value; // none: no such value
        bool asked;
    } notes[] = {
        {"without the note", {}, false},
        {"no shut-down asked", 0, false},
        {"a shut-down asked", 1, true},
        {"a note of the wrong type", QStringLiteral("1"), true},
    };
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    for (const Age& a : ages) {
        for (const Note& n : notes) {
            SCOPED_TRACE(std::string(a.name) + ", " + n.name);
            ResetStateEngineGlobals();
            SetHe3HardwareFactory(
                [](qint32) { return std::unique_ptr<THe3_Base>(std::make_unique<TScenarioHardware>()); });
            reg.DeleteKey(QString::fromLatin1(kRunningKey));
            m_clock.SetNow(now);
            WriteCrashRecord(107, Bytes(DayFraction(a.written.time())), Bytes(double(0.4f)));
            if (a.dated)
                DateCrashRecord(a.dateTime.isValid() ? a.dateTime : QVariant(a.written));
            if (n.value.isValid())
                NoteShutDownInCrashRecord(n.value);
            CreateEngine();
            TStateEngine* engine = theStateEngine();
            ASSERT_TRUE(engine && theUser());
            EXPECT_TRUE(engine->bReallyCrashed);
            EXPECT_EQ(engine->bFinishesShutDown, n.asked);
            const bool restored = a.recent && !n.asked;
            EXPECT_EQ(theUser()->HaveNewSetPoint(), restored);
            EXPECT_EQ(theHe3Hardware()->ReadMainTemperatureSetpoint(), restored ? 0.4f : 300.0f);
            EXPECT_EQ(theUser()->WantsToShutDown(), n.asked);
            EXPECT_EQ(engine->ShutingDown(), n.asked) << "the first evolution goes to stand-by";
            EXPECT_EQ(engine->theEvent, TCStartEvent);
        }
    }
}

// A shut-down asked for is in the record at once, before the next evolution
// writes it, by whichever path it was asked for, and with nothing else of the
// record changed. It stays while the shut-down runs and once the engine is
// in stand-by; a start to control again withdraws it. What this console
// writes, the next one reads, under both settings.
TEST_P(EngineTest, AShutDownAskedIsNotedAtOnceAndKeptUntilTheEngineControlsAgain) {
    const struct Case {
        const char* name;
        std::function<void(TStateEngine&)> ask;
    } cases[] = {
        {"the engine's shut-down (a signal, the button, a release, a failed host)",
         [](TStateEngine& engine) { engine.ShutDown(); }},
        {"the host's shut-down (its temperature control in stand-by)",
         [](TStateEngine&) { theUser()->SetWantsToShutDown(true); }},
        {"the operator's Abort", [](TStateEngine& engine) { engine.NoteShutDownAsked(); }},
    };
    const QString note = QString::fromLatin1(kShutDownAskedValue);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStateEngineGlobals();
        SetHe3HardwareFactory([](qint32) { return std::unique_ptr<THe3_Base>(std::make_unique<TScenarioHardware>()); });
        platform::TRegistry(platform::RegHive::LocalMachine).DeleteKey(QString::fromLatin1(kRunningKey));
        TStateEngine::InitRegistry();
        CreateEngine();
        TStateEngine& engine = *theStateEngine();
        engine.theState = std::make_unique<TCCirculatingState>();
        theUser()->SetSetPoint(0.4f);
        engine.WriteCrashRecoveryInfo();
        QMap<QString, QString> controlled = RecordValues();
        EXPECT_EQ(controlled.value(note), QStringLiteral("0"));

        c.ask(engine);
        QMap<QString, QString> noted = RecordValues();
        EXPECT_EQ(noted.take(note), QStringLiteral("1"));
        controlled.remove(note);
        EXPECT_EQ(noted, controlled) << "the note alone";

        engine.theState = std::make_unique<TCSpinDownPumpState>();
        engine.WriteCrashRecoveryInfo();
        EXPECT_EQ(RecordValues().value(note), QStringLiteral("1"));
        theUser()->He3EngineHasShutDown();
        engine.theState = std::make_unique<TCHe3StandByState>();
        engine.WriteCrashRecoveryInfo();
        EXPECT_EQ(RecordValues().value(note), QStringLiteral("1")) << "in the stand-by it led to";

        // Killed now, the console leaves it to the next one.
        engine.KeepCrashRecord = true;
        SetTheStateEngine(nullptr);
        CreateEngine();
        EXPECT_TRUE(theStateEngine()->bFinishesShutDown);
        EXPECT_FALSE(theUser()->HaveNewSetPoint());

        // A new set point in stand-by takes the engine to the hardware check.
        theUser()->He3EngineHasShutDown();
        theStateEngine()->theState = std::make_unique<TCWaitingForHardwareState>();
        theStateEngine()->WriteCrashRecoveryInfo();
        EXPECT_EQ(RecordValues().value(note), QStringLiteral("0"));
    }
}

// What the console writes is what the next one reads: the record's date
// names the instant of the write under any settings, and its process id is
// the console's.
TEST_P(EngineTest, TheRecordCarriesTheDateAndTheProcessOfItsConsole) {
    m_clock.SetNow(testing_support::MinuteBeforeClocksGoForward());
    CreateEngine();
    theUser()->SetSetPoint(0.4f);
    theStateEngine()->WriteCrashRecoveryInfo();
    const QMap<QString, QString> record = RecordValues();
    const auto written = platform::ParseIsoDateTime(record.value(QStringLiteral("DateTime")));
    ASSERT_TRUE(written) << record.value(QStringLiteral("DateTime")).toStdString();
    EXPECT_EQ(written->toMSecsSinceEpoch(), m_clock.Now().toMSecsSinceEpoch());
    EXPECT_EQ(record.value(QStringLiteral("ProcessId")), QString::number(QCoreApplication::applicationPid()));
    EXPECT_EQ(record.value(QStringLiteral("Time")), Bytes(DayFraction(m_clock.Now().time())).toHex());

    // Closed at once (a second signal), the console leaves its record; the
    // next starts two minutes later by the clock, an hour and two minutes
    // later by the time of day in the hostile run.
    theStateEngine()->KeepCrashRecord = true;
    SetTheStateEngine(nullptr);
    m_clock.SetNow(m_clock.Now().addSecs(120));
    CreateEngine();
    EXPECT_TRUE(theUser()->HaveNewSetPoint());
    EXPECT_FLOAT_EQ(theUser()->GetSetPoint(), 0.4f);
}

// A write of the record that fails (a full disk) stops nothing, and leaves
// the record whole as the last write that worked left it.
TEST_P(EngineTest, AFailedWriteOfTheRecordLeavesTheLastOneWhole) {
    TStateEngine::InitRegistry();
    CreateEngine();
    const QMap<QString, QString> before = RecordValues();
    ASSERT_FALSE(before.contains(QStringLiteral("DateTime")));
    theUser()->SetSetPoint(0.4f);
    {
        platform::ScopedFileFault full(platform::FileStep::Write);
        EXPECT_NO_THROW(theStateEngine()->WriteCrashRecoveryInfo());
        // A shut-down asked for meanwhile is not lost with its note.
        EXPECT_NO_THROW(theStateEngine()->ShutDown());
    }
    EXPECT_EQ(RecordValues(), before);
    theStateEngine()->WriteCrashRecoveryInfo();
    EXPECT_TRUE(platform::ParseIsoDateTime(RecordValues().value(QStringLiteral("DateTime"))));
    EXPECT_EQ(RecordValues().value(QString::fromLatin1(kShutDownAskedValue)), QStringLiteral("1"))
        << "the next write carries the note";
}

// The shut-down a signal asks for passes through stand-by set points; a
// console closed at once during it leaves the set point of the engine that
// controlled, which the next console takes up. The state walks on, as peers
// read it.
TEST_P(EngineTest, AHeldCrashRecordKeepsTheControlledSetPoint) {
    CreateEngine();
    TStateEngine& engine = *theStateEngine();
    const auto recorded = [] {
        platform::TRegistry reg(platform::RegHive::LocalMachine);
        EXPECT_TRUE(reg.OpenKeyReadOnly(QString::fromLatin1(kRunningKey)));
        const QByteArray setPoint = reg.ReadBinaryData(QStringLiteral("SetPoint"));
        double value = 0;
        if (setPoint.size() == sizeof value)
            std::memcpy(&value, setPoint.constData(), sizeof value);
        return std::make_pair(reg.ReadInteger(QStringLiteral("State")), value);
    };
    engine.theState = std::make_unique<TCCirculatingState>();
    theUser()->SetSetPoint(0.4f);
    engine.WriteCrashRecoveryInfo();
    const auto controlled = recorded();
    EXPECT_EQ(controlled.second, double(0.4f));

    engine.HoldCrashRecord();
    engine.theState = std::make_unique<TCHe3StandByState>();
    theUser()->SetSetPoint(20.0f);
    engine.WriteCrashRecoveryInfo();
    EXPECT_EQ(recorded().second, controlled.second);
    EXPECT_NE(recorded().first, controlled.first);
}

class IdleConsole : public IOptionConsole {
public:
    bool EngineEnabled() override { return true; }
    bool EngineCreated() override { return true; }
    void CloseConsole() override {}
    void ShowDeactivationRefused(const QString&) override {}
};

// A console created again after a crash, on the host-coupled simulator with
// the host still chasing its request: the redirect handshake at start has no
// set point of the host's and would fall back on the system's own (300 K);
// the set point of the crash record stands instead, every time the handshake
// runs. A set point the host hands over replaces it.
TEST_P(EngineTest, TheHandshakeKeepsTheRestoredSetPointAndTheHostsOwnReplacesIt) {
    testing_support::TessaroStandin host(QStringLiteral("Nivora.exe"));
    THe3_NivoraSim* sim = nullptr;
    ASSERT_NO_FATAL_FAILURE(OnAHostChasingItsRequest(host, sim));
    const QTime now(12, 0, 0);
    m_clock.SetNow(QDateTime(QDate(2026, 1, 6), now));
    WriteCrashRecord(600, Bytes(DayFraction(now.addSecs(-100))), Bytes(double(0.4f)));

    CreateEngine();
    ASSERT_NE(sim, nullptr);
    TStateEngine* engine = theStateEngine();
    ASSERT_TRUE(engine && engine->bReallyCrashed);
    ASSERT_TRUE(theUser()->HaveNewSetPoint());
    EXPECT_FLOAT_EQ(theUser()->GetSetPoint(), 0.4f);
    // The root's entry runs the handshake once more.
    engine->Init();
    EXPECT_FLOAT_EQ(sim->GetUserSetPoint(), 0.4f);
    EXPECT_FALSE(sim->GetResetHaveNewSetPoint()) << "the same set point waits once, in the request box";
    EXPECT_FLOAT_EQ(theUser()->GetSetPoint(), 0.4f);
    // Applied, it is still the one a later handshake hands over.
    theUser()->ResetHaveSetPointFlag();
    engine->Init();
    EXPECT_TRUE(sim->GetResetHaveNewSetPoint());
    EXPECT_FLOAT_EQ(sim->GetUserSetPoint(), 0.4f);

    IdleConsole console;
    TOption option(console);
    option.SetTemperature(2.0, 1.0, 0);
    EXPECT_TRUE(sim->GetResetHaveNewSetPoint());
    EXPECT_FLOAT_EQ(sim->GetUserSetPoint(), 2.0f);
    engine->Init();
    EXPECT_FLOAT_EQ(sim->GetUserSetPoint(), 2.0f);
    SetTheStateEngine(nullptr);
    hostlink::FreeTessaro();
}

// A console created again after one that was cut short in the middle of a
// shut-down, on the host-coupled simulator with the host still chasing the
// 0.4 K its operator asked for before: the handshake at the start (and again
// at the root's entry) hands no set point over, which the stand-by would take
// up to cool the insert again. A set point the host hands over from then on
// is a new request, and is taken.
TEST_P(EngineTest, FinishingAShutDownTakesNoSetPointFromTheHandshake) {
    testing_support::TessaroStandin host(QStringLiteral("Nivora.exe"));
    THe3_NivoraSim* sim = nullptr;
    ASSERT_NO_FATAL_FAILURE(OnAHostChasingItsRequest(host, sim));
    const QTime now(12, 0, 0);
    m_clock.SetNow(QDateTime(QDate(2026, 1, 6), now));
    WriteCrashRecord(107, Bytes(DayFraction(now.addSecs(-100))), Bytes(double(0.4f)));
    NoteShutDownInCrashRecord(1);

    CreateEngine();
    ASSERT_NE(sim, nullptr);
    TStateEngine* engine = theStateEngine();
    ASSERT_TRUE(engine && engine->bFinishesShutDown);
    EXPECT_FALSE(theUser()->HaveNewSetPoint());
    EXPECT_FALSE(sim->GetResetHaveNewSetPoint());
    engine->Init();
    EXPECT_FALSE(sim->GetResetHaveNewSetPoint());
    EXPECT_FALSE(theUser()->HaveNewSetPoint());

    IdleConsole console;
    TOption option(console);
    option.SetTemperature(2.0, 1.0, 0);
    EXPECT_TRUE(sim->GetResetHaveNewSetPoint());
    SetTheStateEngine(nullptr);
    hostlink::FreeTessaro();
}

// The record is deleted only by the console that answered for it: one whose
// engine has evolved, or one that found no record at its start. A console
// that ends before (a failed start, a signal before its engine's first
// evolution) leaves the record it found as it was, for the next console.
TEST_P(EngineTest, TheRecordIsDeletedOnlyByTheConsoleThatAnsweredForIt) {
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    const auto recordExists = [&reg] { return reg.KeyExists(QString::fromLatin1(kRunningKey)); };
    struct Case {
        const char* name;
        bool recordAtStart;
        bool startFails;
        bool evolves;
        bool deleted;
    } cases[] = {
        {"a record found, the start fails", true, true, false, false},
        {"a record found, the engine never evolves", true, false, false, false},
        {"a record found, the engine evolves", true, false, true, true},
        {"no record at the start, the start fails", false, true, false, true},
        {"no record at the start, the engine evolves", false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStateEngineGlobals();
        reg.DeleteKey(QString::fromLatin1(kRunningKey));
        SetHe3HardwareFactory([&c](qint32) {
            auto hw = std::make_unique<TScenarioHardware>();
            hw->m_bCriticalError = c.startFails;
            return std::unique_ptr<THe3_Base>(std::move(hw));
        });
        if (c.recordAtStart) {
            WriteCrashRecord(600, Bytes(DayFraction(m_clock.Now().time())), Bytes(0.4));
            DateCrashRecord(m_clock.Now());
        }
        const QMap<QString, QString> found = RecordValues();
        TStateEngine::InitRegistry(); // the main window's start
        CreateEngine();
        ASSERT_NE(theStateEngine(), nullptr);
        EXPECT_EQ(theStateEngine()->theState == nullptr, c.startFails);
        if (c.evolves)
            theStateEngine()->WriteCrashRecoveryInfo();
        EXPECT_EQ(TStateEngine::AnswersForCrashRecord(), c.deleted);
        // The engine goes, then the main window closes.
        SetTheStateEngine(nullptr);
        if (!c.deleted) {
            EXPECT_EQ(RecordValues(), found);
        }
        TStateEngine::DeleteAnsweredCrashRecord();
        EXPECT_EQ(recordExists(), !c.deleted);
        if (!c.deleted) {
            EXPECT_EQ(RecordValues(), found) << "left as it was found";
        }
    }
    // The last state releases its monitors.
    ResetStateEngineGlobals();
    SetHe3HardwareFactory([](qint32) { return std::unique_ptr<THe3_Base>(std::make_unique<TScenarioHardware>()); });
    CreateEngine();
    ASSERT_NE(theMonitorList(), nullptr);
    EXPECT_EQ(theMonitorList()->Count(), 1); // the root monitor
    SetTheStateEngine(nullptr);
    EXPECT_EQ(theMonitorList()->Count(), 0);
}

// Tests put the whole process back with one call; the engine goes first, while
// the hardware it switches off is still there, and the next engine starts clean:
// with the configuration unread and no option handle of the host's.
TEST_P(EngineTest, TheProcessResetEndsTheEngineAndItsHardware) {
    CreateEngine();
    ASSERT_NE(theStateEngine()->theState, nullptr);
    SetActivatedByHost(true);
    SetHe3HardwareType(3);
    theHe3ConsoleFlags().HostOptionHandle = 7;
    testing_support::ResetProcessWide();
    EXPECT_EQ(theStateEngine(), nullptr);
    EXPECT_EQ(theHe3Hardware(), nullptr);
    EXPECT_FALSE(ActivatedByHost());
    EXPECT_EQ(He3HardwareType(), -1);
    EXPECT_EQ(He3Config().NoCoolingPIDParam, THe3Configuration{}.NoCoolingPIDParam);
    EXPECT_EQ(theHe3ConsoleFlags().HostOptionHandle, 0);
    platform::TRegistry reg(platform::RegHive::LocalMachine);
    EXPECT_FALSE(reg.KeyExists(QString::fromLatin1(kRunningKey))) << "the engine ended as in a normal close";
}

TEST_P(EngineTest, NivoraInstallationNeedsActivation) {
    platform::SetProgramFilePathForTests(QDir::homePath() + QStringLiteral("/ZVNIVORA/quelvo/CRYOSTAN"));
    CreateEngine();
    EXPECT_TRUE(ActivationMissing());
    EXPECT_EQ(theHe3Hardware(), nullptr);

    ResetStateEngineGlobals();
    SetHe3HardwareFactory([](qint32) { return std::unique_ptr<THe3_Base>(std::make_unique<TScenarioHardware>()); });
    platform::SetProgramFilePathForTests(QDir::homePath() + QStringLiteral("/ZVNIVORA/quelvo/CRYOSTAN"));
    SetActivatedByHost(true);
    CreateEngine();
    EXPECT_FALSE(ActivationMissing());
    EXPECT_NE(theHe3Hardware(), nullptr);
}

TEST_P(EngineTest, EnabledAndShutDownRequest) {
    CreateEngine();
    TStateEngine& engine = *theStateEngine();
    EXPECT_TRUE(engine.Enabled());
    EXPECT_FALSE(engine.ShutingDown());
    engine.ShutDown();
    EXPECT_TRUE(theUser()->WantsToShutDown());
    EXPECT_TRUE(engine.ShutingDown());
    EXPECT_FALSE(engine.ShutingDown()) << "reading clears the request";

    struct Case {
        std::function<std::unique_ptr<TCState>()> make;
        bool enabled;
    } cases[] = {
        {[] { return std::make_unique<TCHe3StandByState>(); }, false},
        {[] { return std::make_unique<TCProbeOutState>(); }, false},
        {[] { return std::make_unique<TCSpinDownPumpState>(); }, true},
        {[] { return std::make_unique<TCStandByState>(); }, true},
    };
    for (const Case& c : cases) {
        engine.theState.reset();
        engine.theState = c.make();
        EXPECT_EQ(engine.Enabled(), c.enabled) << engine.theState->GetStateNumber().toStdString();
    }
}

// The classes of the registered monitors, in list order, with their intervals.
QString Registered() {
    QStringList list;
    TCMonitorList* monitors = theMonitorList();
    for (int i = 0; i < monitors->Count(); ++i) {
        QString name = QString::fromLatin1(typeid(*monitors->Entry(i)).name());
        while (!name.isEmpty() && name.front().isDigit())
            name.remove(0, 1);
        if (monitors->Interval(i) != 0)
            name += QStringLiteral("/%1").arg(monitors->Interval(i));
        list << name;
    }
    return list.join(QLatin1Char(' '));
}

class RecordingHardware : public TScenarioHardware {
public:
    void WriteHe3ResponseType(int iType) override { ResponseTypes.push_back(iType); }
    std::vector<int> ResponseTypes;
};

TEST_P(EngineTest, TransitionsKeepSharedLevelsAndRegisterNewMonitorsTopDown) {
    WriteConfig();
    SetTheHe3Hardware(std::make_unique<RecordingHardware>());
    SetTheUser(std::make_unique<TUser>(theHe3Hardware()));
    auto& hw = static_cast<RecordingHardware&>(*theHe3Hardware());

    std::unique_ptr<TCState> state = std::make_unique<TCCirculatingState>();
    EXPECT_EQ(state->GetStateNumber(), QStringLiteral("0.102.200.303.405.500.600"));
    const QStringList circulating = Registered().split(QLatin1Char(' '));
    EXPECT_EQ(circulating.join(QLatin1Char(' ')).toStdString(),
              (QStringList{"TCRootMonitor", "TCUserTempMonitor", "TCStabilityMonitor", "TCOverrideSetPointMonitor",
                           "TCChangeSetPointMonitor", "TCTopLevelEntryMonitor", "TCTopLevel_LoMonitor",
                           "TCPumpMonitor/5", "TCHighVacuumMonitor", "TCHe3HtrCtrlMonitor/4", "TCPumpSpeedMonitor",
                           "TCCirculatingMonitor", "TCBlockTempMonitor"})
                  .join(QLatin1Char(' '))
                  .toStdString());
    TCMonitor* root = theMonitorList()->Entry(0);

    // 600 -> 605: the levels down to 500 move over, 605's monitors come last.
    TCEvent event = TCTimeOutEvent;
    std::unique_ptr<TCState> next = states::GoTo<TCOneShotState>(*state, event);
    EXPECT_EQ(event, TCInitializeEvent);
    state = std::move(next);
    EXPECT_EQ(theMonitorList()->Entry(0), root);
    QStringList expected = circulating.mid(0, 10);
    expected << "TCPumpSpeedMonitor"
             << "TCOneShotMonitor"
             << "TCEvacSupplyMonitor";
    EXPECT_EQ(Registered().toStdString(), expected.join(QLatin1Char(' ')).toStdString());

    // 400 -> 401 runs the exit action of 400's level once; 400 -> 400 runs none.
    state.reset();
    state = std::make_unique<TCControlSystemHtr_FastState>();
    std::unique_ptr<TCState> same = states::GoTo<TCControlSystemHtr_FastState>(*state, event);
    state = std::move(same);
    EXPECT_TRUE(hw.ResponseTypes.empty());
    std::unique_ptr<TCState> slow = states::GoTo<TCControlSystemHtr_SlowState>(*state, event);
    state->FinalizeUpTo(TCControlSystemHtr_SlowState::Class());
    state = std::move(slow);
    EXPECT_EQ(hw.ResponseTypes, std::vector<int>{0});
    state.reset();
    EXPECT_EQ(theMonitorList()->Count(), 0);
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(EngineTest);
