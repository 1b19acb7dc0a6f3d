/*
 * Tests for the meter driver TLCRGPIB against a simulated GPIB library whose log records every
 * string sent to the instrument. Each test binds the library in SetUp, drives the simulator
 * through GpibSimControl, and frees both in TearDown in that order. The driver's worker thread
 * polls the meter, fetches readings and marks them ready. Eventually and AskedAgainAfterLastFetch
 * let tests wait until the worker has finished with a reading. TTraceLines gathers the driver's
 * debug trace from any thread. Further tests hold the shared bus lock from another process and
 * start programs against an incomplete library build.
 */
#include "gasmonitor/gpib_library.h"
#include "gasmonitor/lcr_gpib.h"
#include "gasmonitor/tests/gasmonitor_test_support.h"

#include "hostlink/kyrocomm.h"
#include "hostlink/tests/kyro_standin.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"
#include "standins/gpib32/testing/gpib_sim_control.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/mman.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

// Returns "ClassName: Message" of any Exception the action throws, or a fixed marker if it returns
// normally, so expected errors compare as single strings.
QString Raised(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.ClassName() + QStringLiteral(": ") + e.Message();
    }
    return QStringLiteral("<nothing raised>");
}

// Waits (bounded) for the worker thread to get somewhere.
bool Eventually(const std::function<bool()>& condition) {
    // Polls every 5 ms until the deadline. The final check after expiry counts a condition that
    // became true right at the end.
    QDeadlineTimer deadline(testing_support::kPeerDeadlineMs);
    while (!deadline.hasExpired()) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// Collects the driver's trace lines, the worker thread's included.
class TTraceLines {
public:
    // The Qt handler is a plain function, so the one live instance is reached through s_self.
    // Turning on the category's debug level is what makes the driver emit its trace.
    TTraceLines() {
        s_self = this;
        QLoggingCategory::setFilterRules(QStringLiteral("quelvo.lcrgpib.debug=true"));
        m_previous = qInstallMessageHandler(&Collect);
    }
    // Restores the handler that was active before and clears the filter rules. s_self is reset
    // last so that Collect ignores anything that arrives during teardown.
    ~TTraceLines() {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        s_self = nullptr;
    }
    QStringList Lines() const {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_lines;
    }

private:
    // Called on the worker thread as well. The mutex guards m_lines against Lines() being read at
    // the same time.
    static void Collect(QtMsgType, const QMessageLogContext& context, const QString& message) {
        if (s_self && context.category && std::strcmp(context.category, "quelvo.lcrgpib") == 0) {
            std::lock_guard<std::mutex> g(s_self->m_mutex);
            s_self->m_lines << message;
        }
    }
    static inline TTraceLines* s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Not instantiated with the fixture macro. The TEST_P tests are instantiated by
// QUELVO_UNDER_BOTH_SETTINGS at the end of the file.
class LcrGpibTest : public testing_support::HostileSettingsTest {
protected:
    void SetUp() override {
        ASSERT_EQ(gpib::BindGpibLibrary(), QString());
        ASSERT_NE(gpib::GpibEntryPoints(), nullptr);
        sim = std::make_unique<gpib_testing::GpibSimControl>(gpib::GpibLibraryPath());
        sim->Reset();
        // A 20 ms timeout keeps the test for a fetch answer that never comes short.
        sim->SetTimeoutMs(20);
    }
    void TearDown() override {
        // The control object is dropped before the library it was opened on is freed.
        sim.reset();
        gpib::FreeGpibLibrary();
    }
    // The worker has stored the reading of the last "FETC?" and told it ready
    // once it asks the meter's condition again.
    bool AskedAgainAfterLastFetch() const {
        // Only a condition query after the last fetch proves that fetch's reading has been stored
        // and marked ready. The fetch alone does not.
        const QStringList log = sim->Log();
        const qsizetype fetch = log.lastIndexOf(QStringLiteral("FETC?"));
        return fetch >= 0 && log.indexOf(QStringLiteral(":STAT:OPER:COND?"), fetch) > fetch;
    }
    std::unique_ptr<gpib_testing::GpibSimControl> sim;
};

TEST_P(LcrGpibTest, CreationChecksTheMeter) {
    const struct {
        const char* name;
        std::function<void(gpib_testing::GpibSimControl&)> setup;
        const char* raised;
    } cases[] = {
        {"another instrument", [](auto& s) { s.SetIdentity("ACME,1"); },
         "ELCRCommError: Identity of meter not confirmed.  Expected \"HEWLETT-PACKARD,4263B\" but got \"ACME,1\n\""},
        {"nothing at the address", [](auto& s) { s.SetAbsent(1); },
         "ELCRCommError: ibclr error in class TLcrGpib: iberr=2"},
        {"failed transfer", [](auto& s) { s.FailNextTransfer(6); },
         "ELCRCommError: ibclr error in class TLcrGpib: iberr=6"},
    };
    // Reset between cases, so each case starts from a present, correctly identified meter.
    for (const auto& c : cases) {
        sim->Reset();
        c.setup(*sim);
        EXPECT_EQ(Raised([] { TLCRGPIB::CreateAndInit(17, 0); }), QString::fromLatin1(c.raised)) << c.name;
    }
    // With the library unbound, creation fails before any transfer is tried.
    gpib::FreeGpibLibrary();
    EXPECT_EQ(Raised([] { TLCRGPIB::CreateAndInit(17, 0); }),
              QStringLiteral("ELCRCommError: GPIB-32.dll was not loaded"));
}

TEST_P(LcrGpibTest, SetUpThenReadingsEachReportedOnce) {
    // The second argument is the starting timestamp, which is why later stamps are at least 100.
    auto lcr = TLCRGPIB::CreateAndInit(17, 100.0);
    double stamp = -1;
    // Before any measurement the reading is 0 with stamp 0.
    EXPECT_EQ(lcr->GetLastReading(stamp), 0.0);
    EXPECT_EQ(stamp, 0.0);
    EXPECT_FALSE(lcr->Started());
    sim->ClearLog();
    sim->AddReading(1.0e-10, 0.001);
    sim->AddReading(2.0e-10, 0.002);
    lcr->ConfigMeas(2.0, 50, 1000);
    EXPECT_TRUE(lcr->Started());
    const QStringList& setUp = kMeterSetUpLines;
    // The first 13 lines sent are the fixed set-up sequence kMeterSetUpLines.
    EXPECT_EQ(sim->Log().mid(0, 13), setUp);
    // The worker is done with the last reading once it asks the meter again.
    ASSERT_TRUE(Eventually([&] { return AskedAgainAfterLastFetch(); }));
    // The last reading, 2.0e-10, is reported as 0.2, a factor of 1e9.
    EXPECT_DOUBLE_EQ(lcr->GetLastReading(stamp), 0.2);
    EXPECT_GE(stamp, 100.0);
    // Ready is reported once per new reading. The second ask is false because the first one
    // consumed it.
    EXPECT_TRUE(lcr->MeasReady());
    EXPECT_FALSE(lcr->MeasReady());
    // One fetch for each queued reading.
    EXPECT_EQ(sim->Log().count(QStringLiteral("FETC?")), 2);

    const QStringList before = sim->Log();
    // ctLoad is answered without sending anything to the meter.
    EXPECT_EQ(lcr->PerformCorrection(ctLoad), QStringLiteral("NOT IMPLEMENTED"));
    EXPECT_EQ(sim->Log(), before);
    lcr.reset();
    // Destroying the driver takes the meter offline.
    EXPECT_EQ(sim->IsOnline(), 0);
}

TEST_P(LcrGpibTest, BadAnswersAreTracedAndTheWorkerGoesOn) {
    TTraceLines trace;
    auto lcr = TLCRGPIB::CreateAndInit(17, 0);
    // The two bad answers, one not numeric and one 3000 characters long, come before the good one.
    // The worker has to skip them and still reach 3.0e-10.
    sim->AddFetchAnswer("+0,not a number,1\n");
    sim->AddFetchAnswer(QByteArray(3000, '7').constData());
    sim->AddReading(3.0e-10, 0.0);
    lcr->ConfigMeas(0.1, 10, 1000); // rounds to no averaging: one reading each
    // A time of 0.1 rounds to an averaging count of 1.
    EXPECT_TRUE(sim->Log().contains(QStringLiteral(":SENS:AVER:COUN 1")));
    double stamp = 0;
    // 0.3 is the good reading after scaling, and the threshold of 0.25 rules out 0 and anything
    // stale.
    ASSERT_TRUE(Eventually([&] { return lcr->GetLastReading(stamp) > 0.25 && AskedAgainAfterLastFetch(); }));
    EXPECT_TRUE(lcr->MeasReady());
    EXPECT_FALSE(lcr->MeasReady());
    lcr.reset();
    // Only the poll byte's hexadecimal digits are in capitals.
    const QStringList lines = trace.Lines();
    // The poll byte is printed as four hexadecimal digits.
    EXPECT_TRUE(lines.contains(QStringLiteral("TLcrGpib.IsMeasReady: 0050. Measurement is ready")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("'not' is not a valid floating point value")))
        << lines.join(QLatin1Char('\n')).toStdString();
}

TEST_P(LcrGpibTest, AnswerThatNeverComesLeavesTheReadingAndDestroyEnds) {
    auto lcr = TLCRGPIB::CreateAndInit(17, 0);
    // An empty fetch answer times out after the simulator's 20 ms, so no reading is stored.
    sim->AddFetchAnswer("");
    lcr->ConfigMeas(0.5, 10, 1000);
    ASSERT_TRUE(Eventually([&] { return sim->Log().contains(QStringLiteral("FETC?")); }));
    EXPECT_FALSE(lcr->MeasReady());
    double stamp = 0;
    EXPECT_EQ(lcr->GetLastReading(stamp), 0.0);
    // Destroy still ends and takes the meter offline while the fetch had no answer.
    lcr.reset();
    EXPECT_EQ(sim->IsOnline(), 0);
}

// The meter gets its second and a half to measure the standard, on the
// process clock: a manual clock moves on instead of the test waiting.
TEST_P(LcrGpibTest, CorrectionAnswersTheMetersData) {
    // The clock is set before creation so the driver's pause during correction moves this clock
    // instead of taking real time.
    platform::ManualClock clock;
    const platform::ScopedClock useClock(clock);
    auto lcr = TLCRGPIB::CreateAndInit(17, 0);
    for (const auto& [type, standard, data] :
         {std::tuple{ctOpen, "STAN1", "+9.87600E-09,+5.43200E-01"}, {ctShort, "STAN2", "+1.23400E-03,+5.67800E-06"}}) {
        sim->ClearLog();
        const qint64 before = clock.MonotonicMs();
        // The trimmed answer equals the meter's correction data for the standard.
        EXPECT_EQ(lcr->PerformCorrection(type).trimmed(), QLatin1String(data));
        // The pause is exactly 1500 ms, between acquisition and the data query.
        EXPECT_EQ(clock.MonotonicMs() - before, 1500);
        EXPECT_EQ(sim->Log(), (QStringList{QStringLiteral(":SENS:CORR:COLL:ACQ ") + QLatin1String(standard),
                                           QStringLiteral(":SENS:CORR:DATA? ") + QLatin1String(standard)}));
    }
}

// The meter shares the GPIB bus with the host controller: while another
// program holds the host library's bus lock, a transfer gives up after its
// second of waiting with the driver's error instead of hanging.
TEST_P(LcrGpibTest, BusLockHeldByAnotherProcessFailsTheTransfer) {
    auto lcr = TLCRGPIB::CreateAndInit(17, 0);
    // The process id makes the shared-memory name unique to this run.
    const QString lockName = QStringLiteral("/quelvo-kyrocomm-test-%1-lcr").arg(getpid());
    {
        KyroStandIn host; // binds the host library: its bus lock is the one used now
        host.SetBusLockName(lockName.toLatin1().constData());
        QProcess holder;
        // The helper takes the lock and prints a "result" line. Reading "result 0 " confirms the
        // lock is held before the timed transfer starts.
        holder.start(testing_support::ProgramBinDir() + "/kyrocomm_lock_client",
                     {kyrocomm::HostLibraryPath(), lockName, QStringLiteral("hold"), QStringLiteral("1000")});
        ASSERT_TRUE(holder.waitForStarted(5000));
        while (!holder.canReadLine())
            ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().toStdString();
        ASSERT_TRUE(holder.readLine().startsWith("result 0 "));

        sim->ClearLog();
        QElapsedTimer timer;
        timer.start();
        // The transfer gives up after about a second with this error and sends nothing.
        EXPECT_EQ(Raised([&] { lcr->SendStr(QStringLiteral("*IDN?")); }),
                  QStringLiteral("ELCRCommError: TLcrGpib.SendStr: unable to get mutex ownership"));
        // The elapsed time shows that the transfer waited for the lock before failing.
        EXPECT_GE(timer.elapsed(), 900);
        EXPECT_EQ(Raised([&] { lcr->GetStr(); }),
                  QStringLiteral("ELCRCommError: TLcrGpib.GetStr: Unable to get mutex"));
        EXPECT_FALSE(lcr->IsMeasReady());
        // None of the three failed attempts reached the simulator's log.
        EXPECT_EQ(sim->Log(), QStringList()); // nothing reached the meter

        holder.closeWriteChannel(); // the holder gives the lock back and ends
        ASSERT_TRUE(holder.waitForFinished(10000));
        // Once the holder has ended, the same transfer goes through and the meter answers its
        // identity.
        lcr->SendStr(QStringLiteral("*IDN?"));
        EXPECT_TRUE(lcr->GetStr().startsWith(QLatin1String("HEWLETT-PACKARD,4263B")));
        host.SetBusLockName(nullptr);
    }
    shm_unlink(lockName.toLatin1().constData());
    kyrocomm::FreeHostLibrary();
}

TEST(GpibLibraryBinding, MissingOrIncompleteLibrary) {
    const QString folder = platform::InstallFolder();
    // A missing file is no error and returns an empty string, but leaves no entry points bound.
    EXPECT_EQ(gpib::BindGpibLibrary(folder + QStringLiteral("/no-such-folder/libgpib32.so")), QString());
    EXPECT_EQ(gpib::GpibEntryPoints(), nullptr);
    // A library that loads but lacks an entry point gives this text, and nothing stays bound.
    EXPECT_EQ(gpib::BindGpibLibrary(folder + QStringLiteral("/gpib32-incomplete/libgpib32.so")),
              QStringLiteral(
                  "Could not find some required dll entry in GPIB-32.DLL while Initializing LCR GPIB Communications"));
    EXPECT_EQ(gpib::GpibEntryPoints(), nullptr);
    gpib::FreeGpibLibrary();
}

// Gasvale itself, started with the build of the library that lacks an entry
// point: it shows the message and waits for the operator instead of ending.
TEST(GpibLibraryBinding, GasvaleShowsTheMissingEntryPoint) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the program at the incomplete library build.
    env.insert(QStringLiteral("QUELVO_BIN_DIR"), testing_support::ProgramBinDir() + "/gpib32-incomplete");
    // Turns on the message-box category, so the box's text appears on standard error for the loop
    // below to read.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("quelvo.messagebox.info=true"));
    QProcess gasvale;
    gasvale.setProcessEnvironment(env);
    gasvale.setWorkingDirectory(dir.path());
    gasvale.start(testing_support::ProgramBinDir() + "/gasvale", {});
    ASSERT_TRUE(gasvale.waitForStarted(10000));
    const QByteArray message =
        "Could not find some required dll entry in GPIB-32.DLL while Initializing LCR GPIB Communications";
    QByteArray err;
    QDeadlineTimer deadline(30000);
    // Stops when the text has arrived, after 30 s, or if the program exits early.
    while (!err.contains(message) && !deadline.hasExpired() && gasvale.state() == QProcess::Running) {
        gasvale.waitForReadyRead(200);
        err += gasvale.readAllStandardError();
    }
    EXPECT_TRUE(err.contains(message)) << err.toStdString();
    // Still running means the box is waiting for the operator. The test then kills the program.
    EXPECT_EQ(gasvale.state(), QProcess::Running); // the box waits for its OK
    gasvale.kill();
    gasvale.waitForFinished(10000);
}

} // namespace

// Instantiates the LcrGpibTest cases under each of the fixture's settings.
QUELVO_UNDER_BOTH_SETTINGS(LcrGpibTest);
