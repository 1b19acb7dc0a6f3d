#include "hostlink/kyro_gpib.h"
#include "hostlink/kyrocomm.h"
#include "hostlink/reply_fields.h"
#include "hostlink/simple_gpib_send.h"
#include "hostlink/tests/kyro_standin.h"
#include "platform/testing/test_support.h"

#include <gtest/gtest.h>

namespace {

QString PartialLibraryPath() { return testing_support::TestBinDir() + "/libhostlink_test_partial_lib.so"; }

TEST(HostLibraryBinding, LoadsOnceAndRetriesAfterAFailedLoad) {
    kyrocomm::FreeHostLibrary();
    try {
        kyrocomm::BindHostLibrary("/nonexistent/kyrocomm.so");
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.ClassName(), "Exception");
        EXPECT_EQ(e.Message(), "/nonexistent/kyrocomm.so couldn't be loaded");
    }
    EXPECT_FALSE(kyrocomm::HostLibraryLoaded());
    EXPECT_EQ(kyrocomm::HostEntryPoints().GpibSend, nullptr);

    kyrocomm::BindHostLibrary(QString());
    ASSERT_TRUE(kyrocomm::HostLibraryLoaded());
    const auto send = kyrocomm::HostEntryPoints().GpibSend;
    EXPECT_NE(send, nullptr);
    EXPECT_NE(kyrocomm::HostEntryPoints().GetCommunicationMutex, nullptr);
    kyrocomm::BindHostLibrary(QString());   // already bound: nothing happens
    EXPECT_EQ(kyrocomm::HostEntryPoints().GpibSend, send);
}

TEST(HostLibraryBinding, MissingEntryPointsStayEmptyAndATransferSaysSo) {
    kyrocomm::FreeHostLibrary();
    kyrocomm::BindHostLibrary(PartialLibraryPath());
    const auto& cells = kyrocomm::HostEntryPoints();
    EXPECT_EQ(cells.GetCommunicationMutex, nullptr);
    EXPECT_EQ(cells.GpibSend, nullptr);
    EXPECT_NE(cells.RegisterForRedirects, nullptr);
    EXPECT_NE(cells.ReleaseCommunicationMutex, nullptr);

    TKYROGPIB gpib(15);   // binding again is a no-op: the partial library stays
    QByteArray answer = "kept";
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
    EXPECT_EQ(cells.RegisterForRedirects, nullptr);
}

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
        QStringList list{"stale"};
        SplitReplyFields(c.answer, list);
        EXPECT_EQ(list, c.fields) << c.answer;
    }
}

class HostTransport : public ::testing::Test {
protected:
    void SetUp() override { kyrocomm::FreeHostLibrary(); }
    KyroStandIn& Host() {
        if (!m_host)
            m_host = std::make_unique<KyroStandIn>();
        return *m_host;
    }
    std::unique_ptr<KyroStandIn> m_host;
};

TEST_F(HostTransport, SendStrGetStrReturnsTheRawAnswerOfDevice15) {
    Host();
    TKYROGPIB gpib(15);
    EXPECT_EQ(gpib.DeviceNumber, 15);
    EXPECT_EQ(gpib.TimeOutMutex, 10000u);
    EXPECT_EQ(gpib.TimeOutReply, 2000u);
    QByteArray answer;
    gpib.SendStrGetStr("TEMP 4.5 2 1;", answer);
    gpib.SendStrGetStr("TEMP?;", answer);
    EXPECT_EQ(answer, "4.5,2,1;");
    EXPECT_EQ(Host().Commands(), QStringList({"TEMP 4.5 2 1;", "TEMP?;"}));
}

TEST_F(HostTransport, ErrorsRaiseTheTransportMessageAndKeepTheNumbers) {
    Host().QueueOutcome("", "", 12, 0, "Bad parameter");
    TKYROGPIB gpib(15);
    QByteArray answer = "old";
    try {
        gpib.SendStrGetStr("TEMP?;", answer);
        FAIL() << "no exception";
    } catch (const EKYROCommError& e) {
        EXPECT_EQ(e.ClassName(), "EKYROCommError");
        EXPECT_EQ(e.Message(), "Error in TKYROGPIB.SendStrGetStr(): KyroErrNum=12,\\r ErrStr=\"Bad parameter\" "
                               "\\rwhile sending AnsiString \"TEMP?;\"");
    }
    EXPECT_EQ(answer, "old");
    EXPECT_EQ(gpib.KyroErrorCode(), 12);
    EXPECT_EQ(gpib.ErrorString(), "Bad parameter");

    Host().QueueOutcome("", "", 12, 3, "both");
    try {
        gpib.SendStrGetStr("FIELD?;", answer);
        FAIL() << "no exception";
    } catch (const EKYROCommError& e) {
        EXPECT_EQ(e.Message(), "Error in TKYROGPIB.SendStrGetStr(): GpibErrNum=3,\\r ErrStr=\"both\" "
                               "\\rwhile sending AnsiString \"FIELD?;\"");
    }
    EXPECT_EQ(gpib.GpibErrorCode(), 3);
    EXPECT_EQ(gpib.KyroErrorCode(), 12);
}

TEST_F(HostTransport, LongAnswersAndErrorTextsAreCutToTheBuffers) {
    const QByteArray longAnswer(3000, 'x');
    const QByteArray longError(400, 'e');
    Host().QueueOutcome("", longAnswer.constData(), 0, 0, "");
    TKYROGPIB gpib(15);
    QByteArray answer;
    gpib.SendStrGetStr("X?;", answer);
    EXPECT_EQ(answer, QByteArray(2048, 'x'));

    Host().QueueOutcome("", "", 1, 0, longError.constData());
    EXPECT_THROW(gpib.SendStrGetStr("X?;", answer), EKYROCommError);
    EXPECT_EQ(gpib.ErrorString(), QByteArray(255, 'e'));
}

TEST_F(HostTransport, BlockTransfersFrameTheDataAndReadTheAnswerBlock) {
    Host().QueueOutcome("", "#206xxxxAB", 0, 0, "");
    TKYROGPIB gpib(15);
    QByteArray data;
    gpib.SendBinGetBin("LOAD ", QByteArray("\x01\x02\xff", 3), 3, data);
    EXPECT_EQ(data, "AB");
    EXPECT_TRUE(gpib.GetStr.isEmpty());
    EXPECT_EQ(gpib.SendStr, QByteArray("LOAD #2 700\x02\x01\x01\x02\xff", 16));
}

TEST_F(HostTransport, SimpleQueryRetriesEmptyAnswersAndStripsTheSemicolon) {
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
        EXPECT_EQ(e.Message(), "No answer  to query \"ADVNUM?\"");
    }
}

TEST_F(HostTransport, SimpleCommandGivesUpAfterThreeFailedAttempts) {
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

TEST_F(HostTransport, ABusErrorIsAFailedAttemptNeverASuccess) {
    Host().QueueOutcome("", "", 0, 2, "");
    QByteArray answer;
    EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce("SHUTDOWN;", answer), SimpleGPIBSend::kBusFailure);
    EXPECT_EQ(SimpleGPIBSend::SimpleLastErrorText(), "Bus error 2");

    for (int i = 0; i < 3; ++i)
        Host().QueueOutcome("", "", 0, 3, "Timed out waiting for the bus");
    try {
        SimpleGPIBSend::SimpleCommand("HOLDOFF 0;", answer);
        FAIL() << "no exception";
    } catch (const SimpleGPIBSend::ESKYROCommError& e) {
        EXPECT_TRUE(e.Message().endsWith("Error AnsiString:Timed out waiting for the bus"));
    }
}

TEST_F(HostTransport, SimpleSendOnceKeepsAnEarlierSemicolon) {
    Host().QueueOutcome("", "0;1;", 0, 0, "");
    QByteArray answer;
    EXPECT_EQ(SimpleGPIBSend::SimpleSendOnce("X?", answer), 0);
    EXPECT_EQ(answer, "0;1;");
}

} // namespace
