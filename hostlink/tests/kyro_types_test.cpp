/*
 * Pins the status-to-text functions and the numeric values of the shared enums. Each table pairs a
 * code with its expected text and covers named codes, placeholders that print their number, and
 * codes past the last name. The enum values are checked as plain numbers because the GETDAT masks
 * are built from them.
 */
#include "hostlink/kyro_types.h"

#include <gtest/gtest.h>

namespace {

struct StatusCase {
    int stat;
    const char* text;
};

TEST(KyroTypes, TemperatureStatusTexts) {
    // Codes without a name print as their number, including tsGenFailure (15) and 16, which lies
    // past the end.
    const StatusCase cases[] = {
        {tsUnknown, "Unknown"},   {tsStable, "Stable"},
        {tsTracking, "Tracking"}, {tsPlaceHolder1, "3"},
        {tsPlaceHolder2, "4"},    {tsNear, "Near"},
        {tsChasing, "Chasing"},   {tsPotFill, "PotOp"},
        {tsPlaceHolder3, "8"},    {tsStandby, "Standby"},
        {tsAsleep, "Asleep"},     {tsImpCooling, "ImpCooling"},
        {tsGenFailure, "15"},     {16, "16"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TemperatureStatusStr(c.stat), QString::fromUtf8(c.text)) << c.stat;
}

TEST(KyroTypes, MagnetAndChamberStatusTexts) {
    // Magnet texts exist for 1 to 8, while 0, 9 and -1 give empty text.
    const StatusCase magnet[] = {
        {0, ""},
        {1, "Persistent"},
        {2, "SwitchWarming"},
        {3, "SwitchCooling"},
        {4, "DrivenStable"},
        {5, "DrivenFinalApproach"},
        {6, "Charging"},
        {7, "Discharging"},
        {8, "CurrentError"},
        {9, ""},
        {-1, ""},
    };
    for (const auto& c : magnet)
        EXPECT_EQ(MagnetStatusStr(c.stat), QString::fromUtf8(c.text)) << c.stat;

    // Chamber codes 5 and 9 share the text Venting. 10, 13 and 15 give empty text, and 14 is
    // HiVacErr.
    const StatusCase chamber[] = {
        {0, ""},        {1, "Purged"},     {2, "Vented & Sealed"}, {3, "Sealed"},  {4, "Purging"},
        {5, "Venting"}, {6, "HiVacStart"}, {7, "HiVac"},           {8, "Pumping"}, {9, "Venting"},
        {10, ""},       {13, ""},          {14, "HiVacErr"},       {15, ""},
    };
    for (const auto& c : chamber)
        EXPECT_EQ(ChamberStatusStr(c.stat), QString::fromUtf8(c.text)) << c.stat;
}

TEST(KyroTypes, GetDatItemsKeepTheirMaskBits) {
    // The values are bit numbers of the GETDAT mask on the wire.
    static_assert(sizeof(TGetDatSource) == 1 && sizeof(TTempStatusCode) == 1);
    // An item number selects page item / 32 and bit item % 32, so gdSystemTemperature (65) is bit
    // 1 of page 2.
    EXPECT_EQ(gdPressure, 19);
    EXPECT_EQ(gdUserMap0, 20);
    EXPECT_EQ(gdUserMap9, 29);
    EXPECT_EQ(gdInternalSystemStatus, 32);
    EXPECT_EQ(gdTablelessMan1, 54);
    EXPECT_EQ(gdRedirected0, 55);
    EXPECT_EQ(gdRedirected7, 62);
    EXPECT_EQ(gdSystemTemperature, 65);
    EXPECT_EQ(kGetDatSourceCount, 66);
    EXPECT_EQ(ccPumpHighVacuum, 5);
    EXPECT_EQ(amOscillate, 2);
    EXPECT_EQ(tsGenFailure, 15);

    // The MD channel range runs from gdPressure (19) to gdUserMap9 (29) and includes both ends.
    EXPECT_EQ(kMDChannelFirst, gdPressure);
    EXPECT_EQ(kMDChannelLast, gdUserMap9);
    EXPECT_FALSE(IsMDChannel(gdDriverChannel2Power));
    EXPECT_TRUE(IsMDChannel(gdPressure));
    EXPECT_TRUE(IsMDChannel(gdUserMap9));
    EXPECT_FALSE(IsMDChannel(gdReserved0));
}

} // namespace
