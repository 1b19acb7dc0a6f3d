#include "he3hardware/can_driver.h"
#include "he3hardware/can_object_dictionary.h"

#include "he3hardware/tests/can_simulation.h"
#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "platform/testing/hostile_settings.h"
#include "standins/nodara/testing/nodara_sim_control.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace he3can;

namespace {

// Its address is only a marker: the load test plants it in ZV_ReadSDO to see whether a failed load
// overwrote the entry point.
std::int16_t NoRead(std::uint16_t, std::uint8_t, std::int32_t, std::uint16_t, std::uint16_t, std::uint16_t*,
                    std::uint8_t*, std::uint8_t*) {
    return 10;
}

// The abort codes the module puts in the confirmation buffer for a write of the wrong length and
// for a write to a read-only object.
constexpr std::uint32_t kAbortLength = 0x06070010;
constexpr std::uint32_t kAbortReadOnly = 0x06010002;

class CANDeviceTest : public testing_support::HostileSettingsTest {
protected:
    void SetUp() override { can_testing::StartFreshSimulation(m_sim); }
    void TearDown() override {
        // Detaches the simulation's clock before the fixture's ManualClock is destroyed, then
        // resets the process-wide device so the next test starts unloaded.
        m_sim->SetClock(nullptr);
        ResetTheCANDevice();
    }

    // Library loaded, board open, the module added.
    void Connect() {
        // Stops the test at the first failed step; for a failed load the library's own error text
        // is printed.
        CAN_Device& d = theCANDevice();
        ASSERT_TRUE(d.LoadNodaraDLL()) << d.m_sLoadError.toStdString();
        ASSERT_EQ(d.InitNetwork(), 0);
        ASSERT_EQ(d.AddNode(kModuleNode), 0);
    }

    // Transfers as the back-ends make them: entry points with the device's buffers.
    std::int16_t Read(TCANObject o, std::uint8_t node = kModuleNode) {
        CAN_Device& d = theCANDevice();
        return d.ZV_ReadSDO(d.m_hBoard, node, 1, o.index, o.sub, &d.m_iLength, d.m_Data.raw, d.m_Status.raw);
    }
    template <typename T>
    std::int16_t Write(TCANObject o, T value, std::uint8_t node = kModuleNode) {
        CAN_Device& d = theCANDevice();
        // Zeroes the whole buffer first, so bytes beyond the value's width never carry data from
        // an earlier transfer.
        std::memset(d.m_Data.raw, 0, sizeof d.m_Data.raw);
        std::memcpy(d.m_Data.raw, &value, sizeof value);
        return d.ZV_WriteSDO(d.m_hBoard, node, 1, o.index, o.sub, sizeof value, d.m_Data.raw, d.m_Status.raw);
    }
    // EXPECT rather than ASSERT: a failed read or a wrong length is reported, yet the function
    // still returns whatever the buffer holds.
    float ReadF32(TCANObject o) {
        EXPECT_EQ(Read(o), 0);
        EXPECT_EQ(theCANDevice().m_iLength, 4);
        return theCANDevice().m_Data.f32;
    }
    std::uint32_t ReadU32(TCANObject o) {
        EXPECT_EQ(Read(o), 0);
        EXPECT_EQ(theCANDevice().m_iLength, 4);
        return theCANDevice().m_Data.u32;
    }
    std::uint8_t ReadU8(TCANObject o) {
        EXPECT_EQ(Read(o), 0);
        EXPECT_EQ(theCANDevice().m_iLength, 1);
        return theCANDevice().m_Data.u8;
    }

    // m_clock is declared before m_clockGuard, so it is constructed first and the guard never
    // installs an unbuilt clock.
    platform::ManualClock m_clock;
    platform::ScopedClock m_clockGuard{m_clock};
    std::unique_ptr<nodara_testing::SimControl> m_sim;
};

TEST_P(CANDeviceTest, EveryModuleObjectTravelsWithItsWidth) {
    Connect();
    CAN_Device& d = theCANDevice();
    // Bit 1 of access means readable and bit 2 writable. A readable text must end in its zero
    // byte; any other readable object must arrive with exactly its type's width.
    for (int i = 0; i < kModuleObjectCount; ++i) {
        const TCANObjectInfo& info = kModuleObjects[i];
        SCOPED_TRACE(testing::Message() << std::hex << info.object.index << ":" << std::dec << int(info.object.sub));
        const int width = TypeWidth(info.type);
        if (info.access & 1) {
            ASSERT_EQ(Read(info.object), 0);
            if (info.type == cotText) {
                ASSERT_GE(d.m_iLength, 1);
                EXPECT_EQ(d.m_Data.raw[d.m_iLength - 1], 0) << "a text ends with a zero byte";
            } else {
                EXPECT_EQ(d.m_iLength, width);
            }
        }
        if (info.type == cotText)
            continue;
        // A value the module accepts, of the object's own width.
        TUnion value{};
        // Excitation gets 1000 because the module accepts only 100 to 4000, the heater current
        // gets 0.001, other floats 2.0; the heartbeat gets 1 and other integers stay 0.
        if (info.type == cotF32)
            value.f32 = info.object.index == objThermometerExcitation.index ? 1000.0f
                        : info.object.index == objHeaterCurrent.index       ? 0.001f
                                                                            : 2.0f;
        else if (info.object.index == objHeartbeat.index)
            value.u8 = 1;
        const std::int16_t good = d.ZV_WriteSDO(d.m_hBoard, kModuleNode, 1, info.object.index, info.object.sub, width,
                                                value.raw, d.m_Status.raw);
        // The write one byte too wide always aborts with result 4. The status is checked after it,
        // so for a writable object it shows the length abort, while for a read-only object it
        // shows the read-only abort, meaning the module checks access before length.
        const std::int16_t wide = d.ZV_WriteSDO(d.m_hBoard, kModuleNode, 1, info.object.index, info.object.sub,
                                                width + 1, value.raw, d.m_Status.raw);
        EXPECT_EQ(wide, 4);
        if (info.access & 2) {
            EXPECT_EQ(good, 0);
            EXPECT_EQ(d.m_Status.u32, kAbortLength);
        } else {
            EXPECT_EQ(good, 4);
            EXPECT_EQ(d.m_Status.u32, kAbortReadOnly);
        }
    }
}

TEST_P(CANDeviceTest, ModuleAnswersConvertAsTheBackEndsExpect) {
    Connect();
    Read(objDeviceName);
    // The device name arrives as a zero-terminated text in the raw buffer.
    EXPECT_STREQ(reinterpret_cast<const char*>(theCANDevice().m_Data.raw), kModuleDeviceName);

    // Temperature control: chasing at first, stable once settled.
    ASSERT_EQ(Write(objHe3SetPoint, 2.0f), 0);
    ASSERT_EQ(Write(objHe3SetPointAux, 10.0f), 0);
    ASSERT_EQ(Write(objHe3SetPointMode, std::uint8_t{32}), 0);
    ASSERT_EQ(Write(objHe3Control, std::uint8_t{1}), 0);
    EXPECT_FLOAT_EQ(ReadF32(objHe3SetPointInForce), 2.0f);
    EXPECT_EQ(CANStatusToTempStatus(ReadU8(objHe3Status)), tsChasing);
    // Ten minutes of manual time let the simulated temperature settle on the set point, which
    // turns the status from chasing to stable.
    m_clock.Advance(10 * 60 * 1000);
    EXPECT_NEAR(ReadF32(objHe3Temperature), 2.0f, 0.01f);
    EXPECT_EQ(CANStatusToTempStatus(ReadU8(objHe3Status)), tsStable);

    // Heater current set directly, in A on the bus and mA at the back-end.
    ASSERT_EQ(Write(objHe3Control, std::uint8_t{0}), 0);
    ASSERT_EQ(Write(objHeaterMode, std::uint8_t{kHeaterModeDirect}), 0);
    // The back-end's 2.5 mA is sent as 0.0025 A and read back multiplied by 1000.
    ASSERT_EQ(Write(objHeaterCurrent, static_cast<float>(2.5 / 1000)), 0);
    EXPECT_NEAR(ReadF32(objHeaterCurrent) * 1000, 2.5, 1e-4);
    EXPECT_EQ(CANStatusToTempStatus(ReadU8(objHe3Status)), tsStandby);

    // Excitation: 1000 times the back-end's value.
    ASSERT_EQ(Write(objThermometerExcitation, 3.0f * 1000), 0);
    EXPECT_FLOAT_EQ(ReadF32(objThermometerExcitation) / 1000, 3.0f);
    EXPECT_EQ(Write(objThermometerExcitation, 99.0f), 4); // outside 100..4000

    // Valves and probe: 0 means open / inserted.
    ASSERT_EQ(Write(objSupplyValve, std::uint8_t{0}), 0);
    EXPECT_EQ(ReadU8(objSupplyValve), 0);
    // The supply valve was opened with 0; the bypass valve, untouched, still reads 1, closed.
    EXPECT_EQ(ReadU8(objBypassValve), 1);
    EXPECT_EQ(ReadU8(objProbeSwitch), 0);
    m_sim->SetParameter(kModuleNode, "probe", "1");
    EXPECT_EQ(ReadU8(objProbeSwitch), 1);

    // Thermometer reading valid only while measuring.
    EXPECT_GT(ReadF32(objThermometerResistance), 0.0f);
    // The validity flag is a 16-bit value: 1 while the thermometer measures, 0 once measuring is
    // switched off.
    ASSERT_EQ(Read(objThermometerValid), 0);
    EXPECT_EQ(theCANDevice().m_Data.u16, 1);
    ASSERT_EQ(Write(objThermometerMeasure, kThermometerMeasureOff), 0);
    ASSERT_EQ(Read(objThermometerValid), 0);
    EXPECT_EQ(theCANDevice().m_Data.u16, 0);
}

TEST_P(CANDeviceTest, PumpSpeedAndStateConvert) {
    Connect();
    // kPumpSpeedMax converts to 1350 on the bus, and 1350 converts back to 81.
    ASSERT_EQ(Write(objPumpSpeedSet, PumpSpeedToModule(kPumpSpeedMax)), 0);
    EXPECT_EQ(ReadU32(objPumpSpeedSetInForce), 1350u);
    EXPECT_EQ(ModuleToPumpSpeed(ReadU32(objPumpSpeedSetInForce)), 81u);
    EXPECT_EQ(CANPumpStateToPumpState(ReadU32(objPumpState)), PumpStopped);
    ASSERT_EQ(Write(objPumpRun, std::uint8_t{1}), 0);
    // The pump passes through starting one second after the run command and reaches normal
    // operation within two more minutes; stopping passes through braking the same way.
    m_clock.Advance(1000);
    EXPECT_EQ(CANPumpStateToPumpState(ReadU32(objPumpState)), PumpStarting);
    m_clock.Advance(120 * 1000);
    EXPECT_EQ(CANPumpStateToPumpState(ReadU32(objPumpState)), PumpNormalOperation);
    EXPECT_EQ(ModuleToPumpSpeed(ReadU32(objPumpSpeed)), 81u);
    ASSERT_EQ(Write(objPumpRun, std::uint8_t{0}), 0);
    m_clock.Advance(1000);
    EXPECT_EQ(CANPumpStateToPumpState(ReadU32(objPumpState)), PumpBraking);
    m_clock.Advance(120 * 1000);
    EXPECT_EQ(CANPumpStateToPumpState(ReadU32(objPumpState)), PumpStopped);

    m_sim->SetParameter(kModuleNode, "pumperror", "Rx Time Out");
    ASSERT_EQ(Read(objPumpErrorText), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(theCANDevice().m_Data.raw), "Rx Time Out");
    m_sim->SetParameter(kModuleNode, "pumperror", "");
    ASSERT_EQ(Read(objPumpErrorText), 0);
    // An empty error text still arrives with length 1, just its zero byte.
    EXPECT_EQ(theCANDevice().m_iLength, 1) << "an empty text still arrives as its zero byte";
}

// A plain TEST: the conversions are pure functions and need neither library nor simulation.
TEST(CANObjectDictionary, Conversions) {
    // Codes 1 and 8 both map to a general failure; 0, 7 and anything above 8 map to unknown.
    const std::pair<int, TTempStatusCode> statuses[] = {
        {0, tsUnknown}, {1, tsGenFailure}, {2, tsStandby},    {3, tsChasing}, {4, tsTracking}, {5, tsNear},
        {6, tsStable},  {7, tsUnknown},    {8, tsGenFailure}, {9, tsUnknown}, {255, tsUnknown}};
    for (auto [code, status] : statuses)
        EXPECT_EQ(CANStatusToTempStatus(static_cast<std::uint8_t>(code)), status) << code;

    const std::pair<std::uint32_t, TPumpState> states[] = {{0, PumpStopped},  {1, PumpWaitingForInterlock},
                                                           {2, PumpStarting}, {3, PumpTuning},
                                                           {4, PumpBraking},  {5, PumpNormalOperation},
                                                           {6, PumpFailure},  {7, PumpBraking},
                                                           {8, PumpTuning},   {11, RS232Failure}};
    for (auto [code, state] : states)
        EXPECT_EQ(CANPumpStateToPumpState(code), state) << code;

    // 15 gives 15000 div 60 = 250 and 81 gives 81000 div 60 = 1350.
    EXPECT_EQ(PumpSpeedToModule(15), 250u);
    EXPECT_EQ(PumpSpeedToModule(81), 1350u);
    EXPECT_EQ(PumpSpeedToModule(50), 833u); // (50000 + 30) div 60
    EXPECT_EQ(ModuleToPumpSpeed(1350), 81u);
    EXPECT_EQ(ModuleToPumpSpeed(833), 50u); // (49980 + 500) div 1000
    // (8 * 60 + 500) div 1000 = 980 div 1000 = 0.
    EXPECT_EQ(ModuleToPumpSpeed(8), 0u);
    // 0xFFFFFFFF * 60 is about 2.6e11, far beyond 32 bits; the expected (257698037700 + 500) div
    // 1000 = 257698038 shows the product is formed in a wider type.
    EXPECT_EQ(ModuleToPumpSpeed(0xFFFFFFFFu), 257698038u) << "no wrap for a wild value";
}

TEST_P(CANDeviceTest, BusyAndAbortAnswersSurface) {
    Connect();
    CAN_Device& d = theCANDevice();
    // Busy once: not completed, then the repeat goes through.
    m_sim->InjectFault(kModuleNode, objHe3Temperature.index, objHe3Temperature.sub, 10, 0, 1);
    EXPECT_EQ(Read(objHe3Temperature), 10);
    EXPECT_EQ(d.m_iLength, 0);
    EXPECT_EQ(Read(objHe3Temperature), 0);

    // Abort: result 4 and the code in the confirmation buffer.
    m_sim->InjectFault(kModuleNode, objHe3SetPoint.index, objHe3SetPoint.sub, 4, 0x08000020, 1);
    EXPECT_EQ(Write(objHe3SetPoint, 1.0f), 4);
    EXPECT_EQ(d.m_Status.u32, 0x08000020u);
    // A successful write leaves status 0, so a stale abort code never survives a good transfer.
    EXPECT_EQ(Write(objHe3SetPoint, 1.0f), 0);
    EXPECT_EQ(d.m_Status.u32, 0u);

    // The class's own transfers map every failure to m_iError -1, and a
    // failed read leaves no bytes of the previous one behind.
    d.ReadSDO(kModuleNode, objDeviceName.index, objDeviceName.sub, d.m_iLength, d.m_Data, d.m_Status);
    EXPECT_EQ(d.m_iError, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(d.m_Data.raw), kModuleDeviceName);
    m_sim->InjectFault(kModuleNode, objDeviceName.index, objDeviceName.sub, 10, 0, 1);
    d.ReadSDO(kModuleNode, objDeviceName.index, objDeviceName.sub, d.m_iLength, d.m_Data, d.m_Status);
    EXPECT_EQ(d.m_iError, -1);
    EXPECT_EQ(d.m_iLength, 0);
    EXPECT_EQ(d.m_Data.raw[0], 0);

    // Injected with a count of -1, the abort repeats on every write until ClearFaults removes it.
    m_sim->InjectFault(kModuleNode, objPumpRun.index, objPumpRun.sub, 4, 0x06090030, -1);
    d.m_Data.u8 = 1;
    d.WriteSDO(kModuleNode, objPumpRun.index, objPumpRun.sub, 1, d.m_Data, d.m_Status);
    EXPECT_EQ(d.m_iError, -1);
    EXPECT_EQ(d.m_Status.u32, 0x06090030u);
    m_sim->ClearFaults();
    d.WriteSDO(kModuleNode, objPumpRun.index, objPumpRun.sub, 1, d.m_Data, d.m_Status);
    EXPECT_EQ(d.m_iError, 0);

    // An unknown object aborts; a node not in the list is a library error.
    EXPECT_EQ(Read(TCANObject{0x6123, 1}), 4);
    EXPECT_EQ(d.m_Status.u32, 0x06020000u);
    EXPECT_EQ(Read(objDeviceName, 7), 5);
}

TEST_P(CANDeviceTest, NodeListAndBoard) {
    CAN_Device& d = theCANDevice();
    // AddNode returns -1 both without a library and, after loading, without a board.
    EXPECT_EQ(d.AddNode(kModuleNode), -1) << "no library";
    ASSERT_TRUE(d.LoadNodaraDLL());
    EXPECT_EQ(d.AddNode(kModuleNode), -1) << "no board";
    EXPECT_EQ(d.DeleteNode(kModuleNode), -1);
    EXPECT_EQ(d.ZV_SetPreOperational, nullptr);
    EXPECT_EQ(d.ZV_Terminate, nullptr) << "the stand-in has no unused entry points";

    // With the board parameter at 0 the simulated board cannot open: InitNetwork returns 1 and
    // m_hBoard stays 0.
    m_sim->SetParameter(0, "board", "0");
    EXPECT_EQ(d.InitNetwork(), 1);
    EXPECT_EQ(d.m_hBoard, 0);
    EXPECT_EQ(d.AddNode(kModuleNode), -1);
    m_sim->SetParameter(0, "board", "1");
    ASSERT_EQ(d.InitNetwork(), 0);
    EXPECT_NE(d.m_hBoard, 0);

    // A silent node is added but not found: the low byte of 0x80, signed.
    m_sim->SetSilent(kModuleNode, 1);
    m_sim->ClearLog();
    EXPECT_EQ(d.AddNode(kModuleNode), -128);
    EXPECT_EQ(m_sim->Log(), "NMT add 15 rslt=0\nNMT search 15 rslt=128\n");
    m_sim->SetSilent(kModuleNode, 0);
    // 271 = 256 + 15, so its low 8 bits name node 15, the module node, as the log shows.
    EXPECT_EQ(d.AddNode(271), 0) << "only the low 8 bits name the node";
    EXPECT_EQ(m_sim->Get(kModuleNode, "operational"), "1");
    EXPECT_EQ(d.DeleteNode(kModuleNode), 0);
    // After DeleteNode the node is off the list, so a read gets the library error 5.
    EXPECT_EQ(Read(objDeviceName), 5);

    // A second board replaces the first; unloading releases it.
    const std::uint16_t first = d.m_hBoard;
    ASSERT_EQ(d.InitNetwork(), 0);
    EXPECT_NE(d.m_hBoard, first);
    EXPECT_EQ(d.ZV_ReleaseBoard(first), 1) << "the first board was released";
    d.UnloadNodaraDLL();
    EXPECT_EQ(d.m_hBoard, 0);
    EXPECT_FALSE(d.m_hLibModule);
}

TEST_P(CANDeviceTest, LoadFailsClearlyWithoutTheLibraryOrItsEntryPoints) {
    const QByteArray bin = qgetenv("QUELVO_BIN_DIR");
    CAN_Device& d = theCANDevice();
    TZV_ReadSDO sentinel = &NoRead;
    d.ZV_ReadSDO = sentinel;

    // An empty directory holds no library: the load fails, records an error text, and leaves the
    // planted entry point as it was.
    QTemporaryDir empty;
    qputenv("QUELVO_BIN_DIR", empty.path().toLocal8Bit());
    EXPECT_FALSE(d.LoadNodaraDLL());
    EXPECT_FALSE(d.m_hLibModule);
    EXPECT_EQ(d.ZV_ReadSDO, sentinel) << "entry points untouched";
    EXPECT_FALSE(d.m_sLoadError.isEmpty());

    // This library lacks ZV_ReadSDO; the error names only the missing entry point, not the ones
    // found.
    qputenv("QUELVO_BIN_DIR", NODARA_INCOMPLETE_DIR);
    EXPECT_FALSE(d.LoadNodaraDLL());
    EXPECT_FALSE(d.m_hLibModule);
    EXPECT_EQ(d.ZV_ReadSDO, sentinel);
    EXPECT_TRUE(d.m_sLoadError.contains("ZV_ReadSDO")) << d.m_sLoadError.toStdString();
    EXPECT_FALSE(d.m_sLoadError.contains("ZV_InitBoard"));

    qputenv("QUELVO_BIN_DIR", bin);
    EXPECT_TRUE(d.LoadNodaraDLL());
    EXPECT_NE(d.ZV_ReadSDO, sentinel);
    d.ZV_ReadSDO = nullptr;
}

// Node kThermometerModuleNode is set up as the thermometer module's check does it, then read
// twice; a resistance parameter of 0 reads as exactly 0.
TEST_P(CANDeviceTest, SecondModuleAndFieldPdo) {
    Connect();
    CAN_Device& d = theCANDevice();
    // The thermometer module's check: set-up writes, then two readings.
    ASSERT_EQ(d.AddNode(kThermometerModuleNode), 0);
    EXPECT_EQ(Write(objHeartbeatTime, std::uint32_t{1000000}, kThermometerModuleNode), 0);
    EXPECT_EQ(Write(objHeartbeat, std::uint8_t{1}, kThermometerModuleNode), 0);
    EXPECT_EQ(Write(objThermometerSetUp, std::uint8_t{0}, kThermometerModuleNode), 0);
    EXPECT_EQ(Write(objThermometerMeasure, kThermometerMeasureOn, kThermometerModuleNode), 0);
    EXPECT_EQ(Write(objThermometerExcitation, 400.0f, kThermometerModuleNode), 0);
    EXPECT_EQ(Write(objThermometerParm4, 1000.0f, kThermometerModuleNode), 0);
    EXPECT_EQ(Write(objThermometerParm5, 1000000.0f, kThermometerModuleNode), 0);
    EXPECT_EQ(d.ZV_SetOperational(d.m_hBoard, kThermometerModuleNode), 0);
    ASSERT_EQ(Read(objThermometerResistance, kThermometerModuleNode), 0);
    EXPECT_FLOAT_EQ(d.m_Data.f32, 2500.0f);
    ASSERT_EQ(Read(objThermometerResistance2, kThermometerModuleNode), 0);
    EXPECT_GT(d.m_Data.f32, 0.0f);
    m_sim->SetParameter(kThermometerModuleNode, "resistance", "0");
    ASSERT_EQ(Read(objThermometerResistance, kThermometerModuleNode), 0);
    EXPECT_EQ(d.m_Data.f32, 0.0f);
    EXPECT_EQ(d.DeleteNode(kThermometerModuleNode), 0);

    // Field PDO: defined for node 1, received by the module through 0x1400.
    EXPECT_EQ(d.ZV_CreatePDO(d.m_hBoard, kFieldPdoNode, kFieldPdoNumber, 1, 1, 6, 7, kFieldPdoCobId, 0), 0);
    ASSERT_EQ(Write(objRxPdoCobId, kFieldPdoCobId), 0);
    ASSERT_EQ(Write(objRxPdoType, std::uint8_t{0xFF}), 0);
    std::uint8_t pdo[8] = {};
    const float field = 3.25f;
    std::memcpy(pdo, &field, 4);
    d.ZV_WritePDO(d.m_hBoard, kFieldPdoNode, kFieldPdoNumber, pdo);
    EXPECT_EQ(m_sim->Get(kModuleNode, "field"), "3.25");
}

} // namespace

// Instantiates every TEST_P of the fixture; without an instantiation GoogleTest would run none of
// them.
QUELVO_UNDER_BOTH_SETTINGS(CANDeviceTest);
