// The serial channel over a fake pump library that records its calls.

#include "he3hardware/rs232.h"
#include "he3hardware/turbex_binding.h"
#include "platform/testing/hostile_settings.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Drives TRS232 over fake pump library entry points that record each command and hand back preset
// answers, so the tests can see which exchanges go out directly and which go through the polling
// thread. The free functions reach TFakeLibrary through the global fake. The fixture points fake
// at its own instance, and ScopedTurbexEntryPoints swaps the fakes in for the fixture's lifetime.
// A test changes a field of m_fake to steer what the next call returns.
struct TFakeLibrary {
    std::vector<std::string> sent;        // commands of SerialSend
    std::vector<std::string> threadReads; // commands of ReadFromSerialSendThread
    std::vector<int> kills;
    std::string answer = "direct";
    std::string threadAnswer = "polled";
    int threadResult = 0;
    int threadSlot = 2;
    int status = 0;
    std::string errText = "-- no error --";
};
// This is set only while an RS232Test lives, and every fake function dereferences it, so none of
// them may run outside such a fixture.
TFakeLibrary* fake = nullptr;

void CopyText(const std::string& text, char* buffer, int32_t size) { std::strncpy(buffer, text.c_str(), size_t(size)); }

int32_t FakeSend(const char* cmd, int32_t cmdLen, char* answer, int32_t, int32_t* answerLen, int32_t* status,
                 char* errText, int32_t errTextSize) {
    fake->sent.emplace_back(cmd, size_t(cmdLen));
    std::memcpy(answer, fake->answer.data(), fake->answer.size());
    *answerLen = int32_t(fake->answer.size());
    *status = fake->status;
    CopyText(fake->errText, errText, errTextSize);
    return fake->status;
}

// A slot is returned only for a 1000 ms interval with no window and message 0, so any other
// request from TRS232 makes thread creation fail.
int32_t FakeCreateThread(const char*, int32_t, int32_t intervalMs, void* hwnd, uint32_t msg) {
    return intervalMs == 1000 && !hwnd && msg == 0 ? fake->threadSlot : 0;
}

// A nonzero threadResult is returned at once and the answer buffer is left untouched, which stands
// for a failed read.
int32_t FakeReadThread(int32_t, const char* cmd, int32_t cmdLen, char* answer, int32_t, int32_t* answerLen,
                       int32_t* status, char*, int32_t) {
    fake->threadReads.emplace_back(cmd, size_t(cmdLen));
    if (fake->threadResult != 0)
        return fake->threadResult;
    std::memcpy(answer, fake->threadAnswer.data(), fake->threadAnswer.size());
    *answerLen = int32_t(fake->threadAnswer.size());
    *status = 0;
    return 0;
}

int32_t FakeKill(int32_t slot) {
    fake->kills.push_back(slot);
    return 0;
}

class RS232Test : public testing_support::HostileSettingsTest {
protected:
    // m_fake is declared before m_scoped, so it is built first; the scope puts back the saved
    // entry points when the fixture ends.
    RS232Test() : m_scoped(Cells()) { fake = &m_fake; }
    ~RS232Test() override { fake = nullptr; }

    static TTurbexEntryPoints Cells() {
        TTurbexEntryPoints cells;
        cells.SerialSend = &FakeSend;
        cells.CreateSerialSendThread = &FakeCreateThread;
        cells.ReadFromSerialSendThread = &FakeReadThread;
        cells.KillSerialSend = &FakeKill;
        return cells;
    }
    static std::string Received(TRS232& port) {
        QByteArray in;
        port.Receive(0, in);
        return in.toStdString();
    }

    TFakeLibrary m_fake;
    ScopedTurbexEntryPoints m_scoped;
};

// With status 0 the port reports its own "No Error" and not the text in the library's buffer; with
// status 15 the buffer's text is passed on.
TEST_P(RS232Test, DirectExchangesAndErrorTexts) {
    TRS232 port;
    port.Send("I\xB7");
    EXPECT_EQ(Received(port), "direct");
    EXPECT_FALSE(port.ErrorStatus());
    // The library's buffer holds its own text even without an error.
    EXPECT_EQ(port.ErrorString(), "No Error");

    m_fake.status = 15;
    m_fake.errText = "Unable to receive";
    port.Send("J\xB6");
    EXPECT_TRUE(port.ErrorStatus());
    EXPECT_EQ(port.ErrorString(), "Unable to receive");
    EXPECT_EQ(m_fake.sent, (std::vector<std::string>{"I\xB7", "J\xB6"}));
}

// After SetUseThread(true), the first read returns the last direct answer. The same command sent
// again goes to the thread instead of SerialSend. A different command still goes out directly
// while the thread keeps polling the first one. Turning the thread off twice kills its slot only
// once.
TEST_P(RS232Test, ThreadModePollsTheLastDirectCommand) {
    TRS232 port;
    port.Send("J\xB6");
    port.SetUseThread(true);
    EXPECT_TRUE(port.UseThread());
    // The first read after the thread started is the direct exchange's answer.
    EXPECT_EQ(Received(port), "direct");
    EXPECT_TRUE(m_fake.threadReads.empty());

    port.Send("J\xB6"); // the thread sends this one
    EXPECT_EQ(m_fake.sent.size(), 1u);
    EXPECT_EQ(Received(port), "polled");

    port.Send("A\xBF"); // another command goes out at once and does not replace the polled one
    EXPECT_EQ(m_fake.sent.back(), "A\xBF");
    Received(port);
    EXPECT_EQ(m_fake.threadReads.back(), "J\xB6");

    port.SetUseThread(false);
    port.SetUseThread(false);
    EXPECT_EQ(m_fake.kills, std::vector<int>{2});
}

TEST_P(RS232Test, OnlyAFreshThreadAnswerIsHandedBack) {
    // No answer yet, another command, no slot table, a failed wait: none of
    // them may hand back the earlier answer.
    for (int result : {4, -1, 5, 7, 8}) {
        TRS232 port;
        port.Send("K\xB5");
        port.SetUseThread(true);
        // This read takes the direct answer, so the following Receive is the first one to ask the
        // thread, and it meets the preset failure.
        Received(port);
        m_fake.threadResult = result;
        QByteArray in;
        try {
            port.Receive(0, in);
            ADD_FAILURE() << "no exception for " << result;
        } catch (const ENoAnswerYet& e) {
            EXPECT_EQ(e.Message(), "No answer yet from the pump");
        }
        m_fake.threadResult = 0;
    }
}

TEST_P(RS232Test, ThreadThatIsNotCreatedRaises) {
    // A zero slot means that thread creation failed, so the port stays in direct mode.
    m_fake.threadSlot = 0;
    TRS232 port;
    port.Send("J\xB6");
    EXPECT_THROW(port.SetUseThread(true), ENoThread);
    EXPECT_FALSE(port.UseThread());
}

TEST(RS232WithoutLibrary, ExchangesFailAsChannelErrors) {
    // With every entry point empty, a send sets a channel error, a receive empties the buffer and
    // a thread cannot start.
    ScopedTurbexEntryPoints none{TTurbexEntryPoints{}};
    TRS232 port;
    port.Send("A\xBF");
    EXPECT_TRUE(port.ErrorStatus());
    EXPECT_EQ(port.ErrorString(), "Turbex not loaded");
    QByteArray in = "stale";
    port.Receive(0, in);
    EXPECT_TRUE(in.isEmpty());
    EXPECT_THROW(port.SetUseThread(true), ENoThread);
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(RS232Test);
