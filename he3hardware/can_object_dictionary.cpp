/*
 * Tables and conversions for the helium-3 module's CAN objects. kModuleObjects lists each object
 * with its type and a third value. TypeWidth gives the byte width a read must match, with 0 for
 * text, which has no fixed length. The free functions map the module's status and pump-state codes
 * to the program's enums. They also scale pump speed between the program's units and the module's
 * by 1000/60, rounding to the nearest.
 */
#include "he3hardware/can_object_dictionary.h"

namespace he3can {

const TCANObjectInfo kModuleObjects[] = {
    {objDeviceName, cotText, 1},
    {objRxPdoCobId, cotU32, 2},
    {objRxPdoType, cotU8, 2},
    {objTxPdo2CobId, cotU32, 2},
    {objTxPdo2Type, cotU8, 2},
    {objHe3SetPoint, cotF32, 2},
    {objHe3SetPointAux, cotF32, 2},
    {objHe3SetPointMode, cotU8, 2},
    {objHe3Control, cotU8, 2},
    {objHe3SetPointInForce, cotF32, 1},
    {objHe3Temperature, cotF32, 1},
    {objHe3Status, cotU8, 1},
    {objHe3StatusSetUp, cotU8, 2},
    {objHeaterMode, cotU8, 3},
    {objHeaterCurrent, cotF32, 3},
    {objHeaterResistance, cotF32, 1},
    {objHeartbeat, cotU8, 2},
    {objHeartbeatTime, cotU32, 2},
    {objPIDReset, cotU16, 2},
    {objPIDApply, cotU8, 2},
    {objPIDGain, cotF32, 2},
    {objPIDIntegral, cotF32, 2},
    {objPIDDerivative, cotF32, 2},
    {objPIDParm4, cotF32, 2},
    {objPIDParm5, cotF32, 2},
    {objProbeSwitch, cotU8, 1},
    {objHe3Pressure, cotF32, 1},
    {objThermometerSetUp, cotU8, 2},
    {objThermometerMeasure, cotU8, 2},
    {objThermometerExcitation, cotF32, 3},
    {objThermometerParm4, cotF32, 2},
    {objThermometerParm5, cotF32, 2},
    {objThermometerResistance, cotF32, 1},
    {objThermometerValid, cotU16, 1},
    {objSupplyValve, cotU8, 3},
    {objBypassValve, cotU8, 3},
    {objPumpRun, cotU8, 2},
    {objPumpSpeedSet, cotU32, 2},
    {objPumpSpeedSetInForce, cotU32, 1},
    {objPumpCurrent, cotS32, 1},
    {objPumpVoltage, cotS32, 1},
    {objPumpPower, cotS32, 1},
    {objPumpSpeed, cotU32, 1},
    {objPumpTemperature, cotS32, 1},
    {objPumpState, cotU32, 1},
    {objPumpErrorText, cotText, 1},
};
// Counted from the array's size, so a new entry updates it; 46 entries here.
const int kModuleObjectCount = static_cast<int>(sizeof kModuleObjects / sizeof kModuleObjects[0]);

int TypeWidth(TCANObjectType type) {
    switch (type) {
    case cotU8: return 1;
    case cotU16: return 2;
    case cotU32:
    case cotS32:
    case cotF32: return 4;
    case cotText: return 0;
    }
    // Reached only for a value outside the enumerators, which then gets width 0, like text.
    return 0;
}

} // namespace he3can

TTempStatusCode CANStatusToTempStatus(std::uint8_t code) {
    switch (code) {
    // Codes 1 and 8 both mean general failure. Code 0, code 7 and anything above 8 give tsUnknown.
    case 1:
    case 8: return tsGenFailure;
    case 2: return tsStandby;
    case 3: return tsChasing;
    case 4: return tsTracking;
    case 5: return tsNear;
    case 6: return tsStable;
    default: return tsUnknown;
    }
}

TPumpState CANPumpStateToPumpState(std::uint32_t code) {
    switch (code) {
    case 4: return PumpBraking;
    case 3: return PumpTuning;
    case 5: return PumpNormalOperation;
    // Any other code passes through as its low byte: 0x0102 becomes 2. For these codes the
    // numbering of TPumpState is taken to be the module's.
    default: return static_cast<TPumpState>(code & 0xFFu);
    }
}

// Speed times 1000/60, rounded to the nearest: 600 gives (600000 + 30) / 60 = 10000.
std::uint32_t PumpSpeedToModule(std::uint32_t speed) { return (speed * 1000u + 30u) / 60u; }

// The inverse of PumpSpeedToModule: 10000 gives (600000 + 500) / 1000 = 600.
std::uint32_t ModuleToPumpSpeed(std::uint32_t value) {
    // 64-bit intermediate: a wild module value must not wrap into a small speed.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(value) * 60u + 500u) / 1000u);
}
