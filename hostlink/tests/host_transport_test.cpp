#include "hostlink/kyro_gpib.h"
#include "hostlink/kyrocomm.h"
#include "hostlink/reply_fields.h"
#include "hostlink/simple_gpib_send.h"
#include "hostlink/table_2d.h"
#include "hostlink/tests/kyro_standin.h"
#include "platform/testing/hostile_settings.h"
#include "platform/testing/test_support.h"

#include <gtest/gtest.h>

namespace {

// A test library that exports only some entry points; the next test shows RegisterForRedirects and
// ReleaseCommunicationMutex present and GpibSend and GetCommunicationMutex missing.
QString PartialLibraryPath() { return testing_support::TestBinDir() + "/libhostlink_test_partial_lib.so"; }

TEST(HostLibraryBinding, LoadsOnceAndRetriesAfterAFailedLoad) {
    // Freeing first makes binding start from nothing, whatever an earlier test left bound.
    kyrocomm::FreeHostLibrary();
    try {
        kyrocomm::BindHostLibrary("/nonexistent/kyrocomm.so");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "Exception");
        EXPECT_EQ(e.Message(), "/nonexistent/kyrocomm.so couldn't be loaded");
    }
    // A failed load leaves no library and null entry points, so the next bind is not taken as
    // already done.
    EXPECT_FALSE(kyrocomm::HostLibraryLoaded());
    EXPECT_EQ(kyrocomm::HostEntryPoints().GpibSend, nullptr);

    // An empty path still binds a library, with both GpibSend and GetCommunicationMutex filled.
    kyrocomm::BindHostLibrary(QString());
    ASSERT_TRUE(kyrocomm::HostLibraryLoaded());
    const auto send = kyrocomm::HostEntryPoints().GpibSend;
    EXPECT_NE(send, nullptr);
    EXPECT_NE(kyrocomm::HostEntryPoints().GetCommunicationMutex, nullptr);
    kyrocomm::BindHostLibrary(QString()); // already bound: nothing happens
    EXPECT_EQ(kyrocomm::HostEntryPoints().GpibSend, send);
}

TEST(HostLibraryBinding, MissingEntryPointsStayEmptyAndATransferSaysSo) {
    kyrocomm::FreeHostLibrary();
    // Missing symbols stay null rather than failing the bind, so the fault only shows when a
    // transfer needs them.
    kyrocomm::BindHostLibrary(PartialLibraryPath());
    const auto& cells = kyrocomm::HostEntryPoints();
    EXPECT_EQ(cells.GetCommunicationMutex, nullptr);
    EXPECT_EQ(cells.GpibSend, nullptr);
    EXPECT_NE(cells.RegisterForRedirects, nullptr);
    EXPECT_NE(cells.ReleaseCommunicationMutex, nullptr);

    TKYROGPIB gpib(15); // binding again is a no-op: the partial library stays
    QByteArray answer = "kept";
    // The failed transfer leaves the caller's buffer as it was.
    EXPECT_THROW(gpib.SendStrGetStr("TEMP?;", answer), ELibraryError);
    EXPECT_EQ(answer, "kept");
    QByteArray simple;
    try {
        SimpleGPIBSend::SimpleQuery("TEMP?;", simple);
        FAIL() << "no exception";
    } catch (const ELibraryError& e) {
        EXPECT_TRUE(e.Message().startsWith("Entry point GpibSend not found in ")) << e.Message().toStdString();
    }
    kyrocomm::FreeHostLibrary();
    // cells is a reference, so after freeing it shows the cleared table: HostEntryPoints hands out
    // lasting storage, not a copy.
    EXPECT_EQ(cells.RegisterForRedirects, nullptr);
}

// Only one final semicolon goes ("x;;" gives "x;"), blanks around the whole answer go ("  7 ;"
// gives "7") while blanks inside a field stay ("1, 2" gives " 2"); ";" gives one empty field, an
// empty answer none.
TEST(SplitReplyFields, SplitsAtCommasKeepingEmptyAndBlankFields) {
    const struct {
        const char* answer;
        QStringList fields;
    } cases[] = {
        {"1.5,2,0;", {"1.5", "2", "0"}},
        {"a,,b;", {"a", "", "b"}},
        {";", {""}},
        {"1, 2", {"1", " 2"}},
        {"  7 ;", {"7"}},
        {"", {}},
        {"x;;", {"x;"}},
    };
    for (const auto& c : cases) {
        // The stale entry shows the list is replaced, not appended to.
        QStringList list{"stale"};
        SplitReplyFields(c.answer, list);
        EXPECT_EQ(list, c.fields) << c.answer;
    }
}

class HostTransport : public testing_support::HostileSettingsTest {
protected:
    void SetUp() override { kyrocomm::FreeHostLibrary(); }
    KyroStandIn& Host() {
        if (!m_host)
            m_host = std::make_unique<KyroStandIn>();
        return *m_host;
    }
    std::unique_ptr<KyroStandIn> m_host;
};

TEST_P(HostTransport, SendStrGetStrReturnsTheRawAnswerOfDevice15) {
    Host();
    TKYROGPIB gpib(15);
    EXPECT_EQ(gpib.DeviceNumber, 15);
    // Default time-outs in milliseconds: ten seconds for the communication mutex, two for the
    // reply.
    EXPECT_EQ(gpib.TimeOutMutex, 10000u);
    EXPECT_EQ(gpib.TimeOutReply, 2000u);
    QByteArray answer;
    gpib.SendStrGetStr("TEMP 4.5 2 1;", answer);
    gpib.SendStrGetStr("TEMP?;", answer);
    EXPECT_EQ(answer, "4.5,2,1;");
    EXPECT_EQ(Host().Commands(), QStringList({"TEMP 4.5 2 1;", "TEMP?;"}));
}

TEST_P(HostTransport, ErrorsRaiseTheTransportMessageAndKeepTheNumbers) {
    Host().QueueOutcome("", "", 12, 0, "Bad parameter");
    TKYROGPIB gpib(15);
    QByteArray answer = "old";
    try {
        gpib.SendStrGetStr("TEMP?;", answer);
        FAIL() << "no exception";
    } catch (const EKYROCommError& e) {
        EXPECT_EQ(e.ClassName(), "EKYROCommError");
        // The doubled backslash means the message holds a literal backslash and r, not a carriage
        // return.
        EXPECT_EQ(e.Message(), "Error in TKYROGPIB.SendStrGetStr(): KyroErrNum=12,\\r ErrStr=\"Bad parameter\" "
                               "\\rwhile sending AnsiString \"TEMP?;\"");
    }
    // A failed transfer keeps the old answer, but the error numbers and text stay readable on the
    // object.
    EXPECT_EQ(answer, "old");
    EXPECT_EQ(gpib.KyroErrorCode(), 12);
    EXPECT_EQ(gpib.ErrorString(), "Bad parameter");

    Host().QueueOutcome("", "", 12, 3, "both");
    try {
        gpib.SendStrGetStr("FIELD?;", answer);
        FAIL() << "no exception";
    } catch (const EKYROCommError& e) {
        // With both numbers set the message names only the GPIB number, yet both codes are kept.
        EXPECT_EQ(e.Message(), "Error in TKYROGPIB.SendStrGetStr(): GpibErrNum=3,\\r ErrStr=\"both\" "
                               "\\rwhile sending AnsiString \"FIELD?;\"");
    }
    EXPECT_EQ(gpib.GpibErrorCode(), 3);
    EXPECT_EQ(gpib.KyroErrorCode(), 12);
}

TEST_P(HostTransport, LongAnswersAndErrorTextsAreCutToTheBuffers) {
    const QByteArray longAnswer(3000, 'x');
    const QByteArray longError(400, 'e');
    Host().QueueOutcome("", longAnswer.constData(), 0, 0, "");
    TKYROGPIB gpib(15);
    QByteArray answer;
    gpib.SendStrGetStr("X?;", answer);
    // A 3000-byte answer is cut to 2048 bytes and a 400-byte error text to 255.
    EXPECT_EQ(answer, QByteArray(2048, 'x'));

    Host().QueueOutcome("", "", 1, 0, longError.constData());
    EXPECT_THROW(gpib.SendStrGetStr("X?;", answer), EKYROCommError);
    EXPECT_EQ(gpib.ErrorString(), QByteArray(255, 'e'));
}

TEST_P(HostTransport, BlockTransfersFrameTheDataAndReadTheAnswerBlock) {
    Host().QueueOutcome("", "#206xxxxAB", 0, 0, "");
    TKYROGPIB gpib(15);
    QByteArray data;
    gpib.SendBinGetBin("LOAD ", QByteArray("\x01\x02\xff", 3), 3, data);
    EXPECT_EQ(data, "AB");
    EXPECT_TRUE(gpib.GetStr.isEmpty());
    // The sent frame starts with the command and ends with the three data bytes unchanged; of the
    // answer block only "AB" reaches the caller, and GetStr stays empty.
    EXPECT_EQ(gpib.SendStr, QByteArray("LOAD #2 700\x02\x01\x01\x02\xff", 16));
}

// Two empty answers then "1;" use three sends and give "1"; three empty answers in a row raise
// instead.
TEST_P(HostTransport, SimpleQueryRetriesEmptyAnswersAndStripsTheSemicolon) {
    Host().QueueOutcome("", "", 0, 0, "");
    Host().QueueOutcome("", "", 0, 0, "");
    Host().QueueOutcome("", "1;", 0, 0, "");
    QByteArray answer;
    SimpleGPIBSend::SimpleQuery("ADVNUM?", answer);
    EXPECT_EQ(answer, "1");
    EXPECT_EQ(Host().CommandCount(), 3);

    for (int i = 0; i < 3; ++i)
        Host().QueueOutcome("", "", 0, 0, "");
    try {
        SimpleGPIBSend::SimpleQuery("ADVNUM?", answer);
        FAIL() << "no exception";
    } catch (const SimpleGPIBSend::ESKYROCommError& e) {
        // The message really has two spaces before "to".
        EXPECT_EQ(e.Message(), "No answer  to query \"ADVNUM?\"");
    }
}

// Three failed sends exhaust the retries; the thrown class is the simple sender's own, with real
// carriage returns joining its parts.
TEST_P(HostTransport, SimpleCommandGivesUpAfterThreeFailedAttempts) {
    for (int i = 0; i < 3; ++i)
        Host().QueueOutcome("", "", 5, 0, "Host busy");
    QByteArray answer;
    try {
        SimpleGPIBSend::SimpleCommand("$EXP_DAC 100", answer);
        FAIL() << "no exception";
    } catch (const ::EKYROCommError&) {
        FAIL() << "the transport's class must not catch the simple sender's";
    } catch (const SimpleGPIBSend::EKYROCommError& e) {
        EXPECT_EQ(e.ClassName(), "ESKYROCommError");
        EXPECT_EQ(e.Message(),
                  "GPIB Send Error, tried three times but failed\rSending:$EXP_DAC 100\rError AnsiString:Host busy");
    }
    EXPECT_EQ(Host().CommandCount(), 3);
}

TEST_P(HostTransport, ABusErrorIsAFailedAttemptNeverASuccess) {
    Host().QueueOutcome("", "", 0, 2, "");
    QByteArray answer;
    // A GPIB error with no Kyro error still counts as a failure, with a text made from its number.
    EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce("SHUTDOWN;", answer), SimpleGPIBSend::kBusFailure);
    EXPECT_EQ(SimpleGPIBSend::SimpleLastErrorText(), "Bus error 2");

    for (int i = 0; i < 3; ++i)
        Host().QueueOutcome("", "", 0, 3, "Timed out waiting for the bus");
    try {
        SimpleGPIBSend::SimpleCommand("HOLDOFF 0;", answer);
        FAIL() << "no exception";
    } catch (const SimpleGPIBSend::ESKYROCommError& e) {
        // When the host gives an error text, that text ends the final message instead.
        EXPECT_TRUE(e.Message().endsWith("Error AnsiString:Timed out waiting for the bus"));
    }
}

TEST_P(HostTransport, SimpleSendOnceKeepsAnEarlierSemicolon) {
    Host().QueueOutcome("", "0;1;", 0, 0, "");
    QByteArray answer;
    EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce("X?", answer), 0);
    // SimpleSendOnce strips nothing: the answer keeps both semicolons, unlike SimpleQuery turning
    // "1;" into "1".
    EXPECT_EQ(answer, "0;1;");
}

TEST_P(HostTransport, TheControllerAnswersBackTheSettingsItHasNoModelFor) {
    Host();
    const struct {
        const char* command;
        const char* answer;
    } steps[] = {
        {"$REDIR? TEMP;", "TEMP,HE3,0,0,0"},
        {"$REDIR temp He3 2 0 0;", ""},
        {"$REDIR? TEMP;", "temp,He3,2,0,0"},
        {"$EXP_SOL?", "1,1"},
        {"$EXP_SOL 0,-1", ""},
        {"$EXP_SOL?", "0,1"},
        {"$SYSTPF 3,8,10,2.5;", ""},
        {"$SYSTPF? 3,8,10;", "2.5"},
        {"MAPDAT 25,6;", ""},
        {"MAPDAT? 25", "25,6"},
        {"BRIDGE? 2", "2,1,1,1000.000,1,10.0"},
        {"BRIDGE 2,1,0,1000.000,1,10.0", ""},
        {"BRIDGE? 2", "2,1,0,1000.000,1,10.0"},
        {"ADVNUM?", "0"},
    };
    for (const auto& step : steps) {
        QByteArray answer;
        EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce(step.command, answer), 0) << step.command;
        EXPECT_EQ(answer, step.answer) << step.command;
    }
    QByteArray answer;
    // A malformed number gives host error 1 with the command, minus its semicolon, in the text.
    EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce("TEMP abc 1 0;", answer), 1);
    EXPECT_EQ(SimpleGPIBSend::SimpleLastErrorText(), "Syntax error: TEMP abc 1 0");
    // Addressed to device 14 instead of 15, the transfer fails with GPIB error 2.
    TKYROGPIB gpib(14);
    EXPECT_THROW(gpib.SendStrGetStr("TEMP?;", answer), EKYROCommError);
    EXPECT_EQ(gpib.GpibErrorCode(), 2);
}

// The controller's time, as a test moves it.
long long g_hostMs = 0;
long long HostMs() { return g_hostMs; }

// The console sets the band around its set point with MONITOR and reads the
// stable time with MONTIME?: the seconds the watched value (a constant the
// console maps in, or a mapped bridge reading) has stayed inside band 1.
TEST_P(HostTransport, TheControllerTimesHowLongAWatchedValueStaysInsideItsBand) {
    Host().SetClock(HostMs);
    // Reset after the clock is set, since the global keeps its value between the two settings'
    // runs.
    g_hostMs = 0;
    const struct {
        const char* command; // nullptr: the item or the time changes
        const char* answer;
        const char* item8 = nullptr;
        long long advanceMs = 0;
    } steps[] = {
        {"MAPDAT 25,-1,0.4,10000;", ""},
        {"MONTIME? 25;", "0"}, // nothing watched yet
        {"MONITOR 25 0 0.402 0.398 0;", ""},
        {"MONITOR 25 1 0.402 0.398 0;", ""},
        {nullptr, nullptr, nullptr, 61500},
        {"MONTIME? 25;", "61"},
        {"MONITOR? 25 1", "25,1,0.402,0.398,0"},
        {"MAPDAT 25,-1,0.41,10000;", ""}, // out of the band: the count ends
        {nullptr, nullptr, nullptr, 10000},
        {"MONTIME? 25;", "0"},
        {"MAPDAT 25,-1,0.4005,10000;", ""}, // back inside: it starts again
        {nullptr, nullptr, nullptr, 5000},
        {"MONTIME? 25;", "5"},
        {"MONITOR 25 1 0.402 0.398 0;", ""}, // the same band again restarts the count
        {nullptr, nullptr, nullptr, 3000},
        {"MONTIME? 25;", "3"},
        {"MONITOR 25 0 0.4004 0.3996 0;", ""}, // band 0 is not the stability band
        {nullptr, nullptr, nullptr, 2000},
        {"MONTIME? 25;", "2"},
        {"MONITOR 25 1 0.4004 0.3996 0;", ""}, // a narrower band leaves 0.4005 outside
        {nullptr, nullptr, nullptr, 2000},
        {"MONTIME? 25;", "0"},
        // The host-bus back-end maps a bridge reading (item 8) onto the channel.
        {"MAPDAT 25,8;MONITOR 25 1 0.402 0.398 0;", ""},
        {nullptr, nullptr, "0.4", 0},
        {nullptr, nullptr, nullptr, 4000},
        {"MONTIME? 25;", "4"},
        {nullptr, nullptr, "0.5", 1000},
        {"MONTIME? 25;", "0"},
    };
    // Each step moves the clock first, then sets item 8, then sends; steps without a command only
    // change time or the item.
    for (const auto& step : steps) {
        g_hostMs += step.advanceMs;
        if (step.item8)
            Host().SetItem(8, step.item8);
        if (!step.command)
            continue;
        QByteArray answer;
        EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce(step.command, answer), 0) << step.command;
        EXPECT_EQ(answer, step.answer) << step.command << " at " << g_hostMs << " ms";
    }
    const struct {
        const char* command;
        int hostError;
    } refused[] = {
        {"MONITOR 25 1 abc 0.398 0;", 1},
        {"MONITOR 25 1 0.402;", 1},
        {"MONITOR 25 2 0.402 0.398 0;", 2},
        {"MONITOR 96 1 0.402 0.398 0;", 2},
        {"MONTIME?;", 1},
        {"MONTIME? 96;", 2},
        {"MONTIME? -1;", 2},
    };
    for (const auto& r : refused) {
        QByteArray answer;
        EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce(r.command, answer), r.hostError) << r.command;
    }
}

// A map channel reads the item it is mapped onto, which may be another map
// channel. The MAPDAT that would close a loop is refused, whatever its
// length, and leaves the maps as they were; a long chain without a loop
// reads through to its end.
TEST_P(HostTransport, TheControllerRefusesAMapThatLeadsBackToItsChannel) {
    // Item 1 ends every chain below, so a chain that reads through answers 4.5.
    Host().SetItem(1, "4.5");
    const struct {
        const char* command;
        int hostError;
        const char* answer; // nullptr: not compared
    } steps[] = {
        {"MAPDAT 20,20;", 2, ""},
        {"MAPDAT? 20", 0, "0"},
        {"MAPDAT 20,21;", 0, ""},
        {"MAPDAT 21,20;", 2, ""},
        {"MAPDAT? 21", 0, "0"},
        // Watching the channel reads it through its map, which a loop would never leave.
        {"MONITOR 20 1 1 0;", 0, ""},
        {"MONTIME? 20;", 0, "0"},
        {"MAPDAT 21,22;MAPDAT 22,23;MAPDAT 23,24;MAPDAT 24,25;MAPDAT 25,26;MAPDAT 26,27;MAPDAT 27,28;"
         "MAPDAT 28,29;MAPDAT 29,1;",
         0, ""},
        {"MAPDAT 19,20;", 0, ""}, // joins the chain, closes no loop
        {"GETDAT? 1572864,1;", 0, nullptr},
        {"MAPDAT 29,19;", 2, ""},
        {"MAPDAT 24,21;", 2, ""},
        {"MAPDAT? 29", 0, "29,1"},
        {"GETDAT? 1572864,1;", 0, nullptr},
        // A constant ends the chain where it stands: a map beyond it closes no loop.
        {"MAPDAT 25,-1,0.4,10000;MAPDAT 29,20;", 0, ""},
        {"MAPDAT? 29", 0, "29,20"},
    };
    for (const auto& step : steps) {
        QByteArray answer;
        EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce(step.command, answer), step.hostError) << step.command;
        if (step.answer)
            EXPECT_EQ(answer, step.answer) << step.command;
        else
            EXPECT_TRUE(answer.endsWith(",4.5,4.5")) << step.command << ": " << answer.constData();
    }
    QByteArray answer;
    // The chain now runs 29 to 20, then 21 to 25; mapping 24 to 29 would lead from 24 back to 24.
    ASSERT_EQ(SimpleGPIBSend::SimpleSendOnce("MAPDAT 24,29;", answer), 2); // 29 now leads to 24
    EXPECT_EQ(SimpleGPIBSend::SimpleLastErrorText(), "Parameter out of range: MAPDAT 24,29");
    // The refused map changed nothing, so reading through ends at channel 25's constant 0.4.
    ASSERT_EQ(SimpleGPIBSend::SimpleSendOnce("GETDAT? 1572864,1;", answer), 0);
    EXPECT_TRUE(answer.endsWith(",0.4,0.4")) << answer.constData();
}

TEST_P(HostTransport, TheControllerTakesTwoDimensionalTablesInBothForms) {
    Host();
    // A 3 by 3 table with grid values 0.01 times the sum of the indices, to be sent in both
    // command forms.
    TTable2d table;
    table.SetTMathCode("0");
    table.SetBMathCode("0");
    table.SetTCount(3);
    table.SetBCount(3);
    for (int i = 0; i < 3; ++i) {
        table.SetTValue(i, 1 + i);
        table.SetBValue(i, 2 * i);
        for (int j = 0; j < 3; ++j)
            table.SetGridValue(i, j, 0.01 * (i + j));
    }
    table.SetTDataChannel("25");
    table.SetBDataChannel("2");
    table.SetTRangeCode("0");
    table.SetBRangeCode("0");
    for (const QString& command : {table.KYROTableCommand(4), table.KYROTableCmd(4, 1)}) {
        QByteArray answer;
        EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce(command.toLatin1(), answer), 0) << command.toStdString();
    }
    QByteArray answer;
    EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce("TBLMODE 25 2;", answer), 0);
    QString cut = table.KYROTableCommand(4);
    cut.remove(cut.size() - 9, 8); // one value short
    EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce(cut.toLatin1(), answer), 3);
}

} // namespace

// Runs each HostTransport test under both settings of the hostile-settings fixture.
QUELVO_UNDER_BOTH_SETTINGS(HostTransport);
