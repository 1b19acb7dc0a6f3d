#pragma once
// Enumerations and records of the host controller's command language, and the
// texts that name the temperature, magnet and chamber statuses. The hardware
// back-ends, the console and the diagnostics log share them, so they stand
// apart from the command set itself.

#include <QString>
#include <cstdint>

enum TTempApproachMode : std::uint8_t { acFastSettle, acNoOverShoot };

enum TTempStatusCode : std::uint8_t {
    tsUnknown,
    tsStable,
    tsTracking,
    tsPlaceHolder1,
    tsPlaceHolder2,
    tsNear,
    tsChasing,
    tsPotFill,
    tsPlaceHolder3,
    tsPlaceHolder4,
    tsStandby,
    tsPlaceHolder5,
    tsPlaceHolder6,
    tsAsleep,
    tsImpCooling,
    tsGenFailure
};

enum TMagnetApproachMode : std::uint8_t { amLinear, amNoOvershoot, amOscillate };

enum TMagnetMode : std::uint8_t { mmPersistent, mmDriven };

enum TChamberCommand : std::uint8_t {
    ccSealImmediately,
    ccPurgeAndSeal,
    ccVentAndSeal,
    ccPumpContinuously,
    ccVentContinuously,
    ccPumpHighVacuum
};

// The GETDAT data items; an item's value is its bit in the GETDAT mask.
enum TGetDatSource : std::uint8_t {
    gdGeneralSystemStatus,
    gdSampleTemperature,
    gdField,
    gdPosition,
    gdBridgeChannel1Resistance,
    gdBridgeChannel1Current,
    gdBridgeChannel2Resistance,
    gdBridgeChannel2Current,
    gdBridgeChannel3Resistance,
    gdBridgeChannel3Current,
    gdBridgeChannel4Resistance,
    gdBridgeChannel4Current,
    gdInputChannel1Voltage,
    gdInputChannel2Voltage,
    gdDigitalInputs,
    gdDriverChannel1Current,
    gdDriverChannel1Power,
    gdDriverChannel2Current,
    gdDriverChannel2Power,
    gdPressure,
    gdUserMap0,
    gdUserMap1,
    gdUserMap2,
    gdUserMap3,
    gdUserMap4,
    gdUserMap5,
    gdUserMap6,
    gdUserMap7,
    gdUserMap8,
    gdUserMap9,
    gdReserved0,
    gdReserved1,
    gdInternalSystemStatus,
    gdSetPoint,
    gdMagnet,
    gdValvePos,
    gdCernoxTherm,
    gdCernoxExcit,
    gdPlatinumTherm,
    gdPlatinumExcit,
    gdNeckTherm,
    gdNeckExcit,
    gdSpareTherm,
    gdSpareExcit,
    gdFlowRate,
    gdAnnulusVac,
    gdImpedance,
    gdBlockHtrCurrent,
    gdBlockHtrPower,
    gdNeckHtrCurrent,
    gdNeckHtrPower,
    gdAnnulusPres,
    gdSystemPres,
    gdTablelessMap0,
    gdTablelessMan1,
    gdRedirected0,
    gdRedirected1,
    gdRedirected2,
    gdRedirected3,
    gdRedirected4,
    gdRedirected5,
    gdRedirected6,
    gdRedirected7,
    gdReserved2,
    gdReserved3,
    gdSystemTemperature
};

constexpr int kGetDatSourceCount = gdSystemTemperature + 1;

// The channels a user map can fill: the items gdPressure .. gdUserMap9.
using TMDChannel = TGetDatSource;
constexpr TMDChannel kMDChannelFirst = gdPressure;
constexpr TMDChannel kMDChannelLast = gdUserMap9;
constexpr bool IsMDChannel(int item) { return item >= kMDChannelFirst && item <= kMDChannelLast; }

struct TTempParams {
    double Temp = 0.0;
    double Rate = 0.0;
    TTempApproachMode ApproachCode = acFastSettle;
};

struct TFieldParams {
    double Field = 0.0;
    double Rate = 0.0;
    TMagnetApproachMode ApproachMode = amLinear;
    TMagnetMode MagnetMode = mmPersistent;
};

struct TUserTempParams {
    bool InUse = false;
    TMDChannel Channel = kMDChannelFirst;
    double StartTemp = 0.0;
    double EndTemp = 0.0;
};

// The status word (item gdGeneralSystemStatus) packs the temperature status in
// bits 0-3, the magnet status in bits 4-7 and the chamber status in bits 8-11.

// Takes an int so that a status read off the wire outside the enumeration
// still gets its number as text.
QString TemperatureStatusStr(int Stat);
QString MagnetStatusStr(int Stat);
QString ChamberStatusStr(int Stat);
