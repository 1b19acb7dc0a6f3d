#pragma once
// Objects of the helium-3 CAN module (node 15) as both CAN back-ends read and
// write them, with the codes and units they carry.

#include "he3hardware/pump_state.h"
#include "hostlink/kyro_types.h"

#include <cstdint>

struct TCANObject {
    std::uint16_t index;
    std::uint8_t sub;
};

// The view of TUnion through which an object's value travels.
enum TCANObjectType : std::uint8_t { cotU8, cotU16, cotU32, cotS32, cotF32, cotText };

namespace he3can {

constexpr std::uint8_t kModuleNode = 15;
constexpr std::uint8_t kThermometerModuleNode = 2;
// The module is accepted only when its device name reads so.
constexpr const char* kModuleDeviceName = "KYRO He3 Controller";

// Field PDO: sent as PDO 1 of node 1, received by the module through 0x1400.
constexpr std::uint8_t kFieldPdoNode = 1;
constexpr std::uint8_t kFieldPdoNumber = 1;
constexpr std::uint32_t kFieldPdoCobId = 0x181;
constexpr std::uint32_t kFieldPdoCobIdCAN2 = 0x186;
constexpr std::uint32_t kHe3ReadingCobIdCAN2 = 0x28F;
// Transmission type the back-ends give every PDO they set up on the module.
constexpr std::uint8_t kPdoTransmissionType = 0xFF;

constexpr TCANObject objDeviceName{0x1008, 0};
constexpr TCANObject objRxPdoCobId{0x1400, 1};
constexpr TCANObject objRxPdoType{0x1400, 2};
constexpr TCANObject objTxPdo2CobId{0x1801, 1};
constexpr TCANObject objTxPdo2Type{0x1801, 2};
constexpr TCANObject objHe3SetPoint{0x6000, 1};
constexpr TCANObject objHe3SetPointAux{0x6000, 2};  // written 10.0 with every set point
constexpr TCANObject objHe3SetPointMode{0x6000, 3}; // written 32 with every set point
constexpr TCANObject objHe3Control{0x6000, 4};      // 1 on, 0 off
constexpr TCANObject objHe3SetPointInForce{0x6001, 1};
constexpr TCANObject objHe3Temperature{0x6001, 4};
constexpr TCANObject objHe3Status{0x6001, 5};
constexpr TCANObject objHe3StatusSetUp{0x6001, 6}; // written 0 at set-up
constexpr TCANObject objHeaterMode{0x6002, 1};     // 3 while a current is set directly
constexpr TCANObject objHeaterCurrent{0x6002, 2};  // A
constexpr TCANObject objHeaterResistance{0x6002, 6};
constexpr TCANObject objHeartbeat{0x6004, 1};
constexpr TCANObject objHeartbeatTime{0x6004, 2}; // written 1 000 000 at set-up
constexpr TCANObject objPIDReset{0x6005, 1};      // 16-bit 0 before a PID set
constexpr TCANObject objPIDApply{0x6005, 2};      // 3 after a PID set
constexpr TCANObject objPIDGain{0x6005, 3};
constexpr TCANObject objPIDIntegral{0x6005, 4};
constexpr TCANObject objPIDDerivative{0x6005, 5};
constexpr TCANObject objPIDParm4{0x6005, 6};
constexpr TCANObject objPIDParm5{0x6005, 7};
constexpr TCANObject objProbeSwitch{0x6050, 2}; // 0: inserted
constexpr TCANObject objHe3Pressure{0x6050, 3};
constexpr TCANObject objThermometerSetUp{0x6101, 1};
constexpr TCANObject objThermometerMeasure{0x6101, 2};    // 4 on, 1 off
constexpr TCANObject objThermometerExcitation{0x6101, 3}; // 1000 x the back-end's value
constexpr TCANObject objThermometerParm4{0x6101, 4};
constexpr TCANObject objThermometerParm5{0x6101, 5};
constexpr TCANObject objThermometerResistance{0x6121, 1};  // ohm
constexpr TCANObject objThermometerResistance2{0x6121, 2}; // second module only
constexpr TCANObject objThermometerValid{0x6121, 13};      // 1: reading valid
constexpr TCANObject objSupplyValve{0x6200, 1};            // 0 open, 1 closed
constexpr TCANObject objBypassValve{0x6200, 2};            // 0 open, 1 closed
constexpr TCANObject objPumpRun{0x6500, 1};                // 1 start, 0 stop
constexpr TCANObject objPumpSpeedSet{0x6500, 17};
constexpr TCANObject objPumpSpeedSetInForce{0x6600, 17};
constexpr TCANObject objPumpCurrent{0x6600, 22};
constexpr TCANObject objPumpVoltage{0x6600, 23};
constexpr TCANObject objPumpPower{0x6600, 24};
constexpr TCANObject objPumpSpeed{0x6600, 25};
constexpr TCANObject objPumpTemperature{0x6600, 27};
constexpr TCANObject objPumpState{0x6600, 28};
constexpr TCANObject objPumpErrorText{0x6600, 29};

constexpr std::uint8_t kThermometerMeasureOn = 4;
constexpr std::uint8_t kThermometerMeasureOff = 1;
constexpr std::uint8_t kHeaterModeDirect = 3;
constexpr float kExcitationMin = 100.0f;
constexpr float kExcitationMax = 4000.0f;
constexpr double kHe3SetPointMin = 0.3;
constexpr double kHe3SetPointMax = 350.0;
constexpr int kPumpSpeedMin = 15;
constexpr int kPumpSpeedMax = 81;

// Every object of the module with its view and access (R 1, W 2, R/W 3).
struct TCANObjectInfo {
    TCANObject object;
    TCANObjectType type;
    std::uint8_t access;
};
extern const TCANObjectInfo kModuleObjects[];
extern const int kModuleObjectCount;

// Width in bytes of a value of the type (0 for a text).
int TypeWidth(TCANObjectType type);

} // namespace he3can

// Controller status 0x6001:5 as a temperature status.
TTempStatusCode CANStatusToTempStatus(std::uint8_t code);
// Pump controller state 0x6600:28 as a pump state (other codes keep their
// ordinal, taken from the code's low byte as the 8-bit state holds it).
TPumpState CANPumpStateToPumpState(std::uint32_t code);
// Pump speed in the module's units for a speed already limited to 15..81.
std::uint32_t PumpSpeedToModule(std::uint32_t speed);
// A module pump speed value back in the operator's units.
std::uint32_t ModuleToPumpSpeed(std::uint32_t value);
