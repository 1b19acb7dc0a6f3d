#include "hostlink/kyro.h"
#include "hostlink/kyrocomm.h"
#include "hostlink/linearization_table.h"
#include "hostlink/tests/kyro_standin.h"
#include "platform/testing/hostile_settings.h"

#include <gtest/gtest.h>

namespace {

class KyroCommandSet : public testing_support::HostileSettingsTest {
protected:
    // Creating TKYRO already sends REV? and *IDN?, so clearing afterwards leaves Commands()
    // holding only what the test itself causes.
    void SetUp() override {
        m_kyro = std::make_unique<TKYRO>();
        m_host.ClearCommands();
    }

    KyroStandIn m_host;
    std::unique_ptr<TKYRO> m_kyro;
};

class KyroIdentity : public testing_support::HostileSettingsTest {};

TEST_P(KyroIdentity, CreationChecksTheIdentityAnswer) {
    KyroStandIn host;
    {
        TKYRO kyro;
        // Construction sends exactly these two queries in this order. The defaults checked here
        // are the ones the other tests rely on: three tries, fast GETDAT and no FORCE prefix.
        EXPECT_EQ(host.Commands(), QStringList({"REV?", "*IDN?"}));
        EXPECT_EQ(kyro.MaxGPIBTries, 3);
        EXPECT_TRUE(kyro.GetDatFast);
        EXPECT_FALSE(kyro.TemperatureForce);
    }
    // A fixed *IDN? answer of this form is refused at construction with the message below.
    host.SetAnswer("*IDN?", "VELTRANE, KYRO MAGNETIC PROPERTY SYSTEM, 12, 2.11;");
    try {
        TKYRO kyro;
        FAIL() << "no exception";
    } catch (const EKYROError& e) {
        EXPECT_EQ(e.Message(), "Missing or invalid ZV ID AnsiString");
    }
    // No retry at creation: a failed identity transfer raises at once.
    host.SetAnswer("*IDN?", nullptr);
    host.ClearCommands();
    // The third and fourth numbers make this transfer fail. Only two commands are counted in all:
    // REV? and a single *IDN?.
    host.QueueOutcome("*IDN?", "", 0, 2, "No listener");
    EXPECT_THROW(TKYRO(), EKYROCommError);
    EXPECT_EQ(host.CommandCount(), 2);
}

TEST_P(KyroCommandSet, GetDatSendsOnePagePerMaskAndReadsTheSetBits) {
    QStringList values{"a", "b", "c"};
    // Items 1, 33 and 65 all sit on bit 1, so each page asks mask 2. Page 0 leaves out the page
    // field, and the 1 after the mask marks fast mode.
    m_host.QueueOutcome("GETDAT? 2,1;", "2,10.5,4.2;", 0, 0, "");
    m_host.QueueOutcome("GETDAT? 2,1,1;", "2,11.5,7;", 0, 0, "");
    // An answer starts with the mask of values present. Mask 0 means nothing follows the time
    // stamp, so the third entry keeps "c" while the time stamp 12.25 is still taken.
    m_host.QueueOutcome("GETDAT? 2,1,2;", "0,12.25;", 0, 0, "");
    m_kyro->GetDat({gdSampleTemperature, gdSetPoint, gdSystemTemperature}, 3, values);
    EXPECT_EQ(m_host.Commands(), QStringList({"GETDAT? 2,1;", "GETDAT? 2,1,1;", "GETDAT? 2,1,2;"}));
    EXPECT_EQ(values, QStringList({"4.2", "7", "c"})); // the host left item 65 out
    EXPECT_DOUBLE_EQ(m_kyro->LastTimeStamp(), 12.25);

    // The slow call sends 0 instead of 1. The answer's mask 6 holds bits 1 and 2, so 300 belongs
    // to bit 1 and 1.5 to bit 2, which is gdField.
    m_host.QueueOutcome("", "6,10.0,300,1.5;", 0, 0, "");
    QStringList one{""};
    m_kyro->GetDatFast = false;
    m_kyro->GetDat({gdField}, 1, one);
    EXPECT_EQ(one, QStringList({"1.5"}));
    EXPECT_EQ(m_host.Commands().last(), "GETDAT? 4,0;");
    EXPECT_TRUE(m_kyro->GetDatFast); // slow for one call only

    // gdReserved1 is bit 31, and the mask goes out unsigned as 2147483648, not as a negative
    // number.
    m_host.QueueOutcome("", "2147483648,1,9;", 0, 0, "");
    m_kyro->GetDat({gdReserved1}, 1, one);
    EXPECT_EQ(m_host.Commands().last(), "GETDAT? 2147483648,1;");
    EXPECT_EQ(one, QStringList({"9"}));
}

TEST_P(KyroCommandSet, GetDatRejectsBadRequestsAndShortAnswers) {
    QStringList values{""};
    try {
        // Two sources need two output slots, but values has only one.
        m_kyro->GetDat({gdField, gdPressure}, 2, values);
        FAIL() << "no exception";
    } catch (const EKYROError& e) {
        EXPECT_EQ(e.Message(), "TKYRO.GetDat(): Array(s) not long enough.");
    }
    try {
        m_kyro->GetDat({static_cast<TGetDatSource>(96)}, 1, values);
        FAIL() << "no exception";
    } catch (const EKYROError& e) {
        EXPECT_EQ(e.Message(), "GetDat bit number 96 is out of range");
    }
    // Mask 6 announces two values but only one follows, which raises EListError.
    m_host.QueueOutcome("", "6,10.0,300;", 0, 0, "");
    EXPECT_THROW(m_kyro->GetDat({gdField}, 1, values), EListError);
    // Mask 0 leaves GetDatOneFloat no value to convert.
    m_host.QueueOutcome("", "0,10.0;", 0, 0, "");
    EXPECT_THROW(m_kyro->GetDatOneFloat(gdPressure), EConvertError);
}

TEST_P(KyroCommandSet, TemperatureSettersSendBackWhatTheHostReported) {
    // TEMP? answers set point, rate and approach. Each setter reads them first and resends the two
    // fields it does not change.
    m_host.SetAnswer("TEMP?;", "300,10,1;");
    // A rate of 50 goes out as 20, and 0.001 goes out as 0.01.
    m_kyro->SetTemperatureRate(50);
    m_kyro->SetTemperatureRate(0.001);
    // TemperatureForce adds the FORCE prefix, and the set point is written in E notation as
    // 1.25E-6.
    m_kyro->TemperatureForce = true;
    m_kyro->SetTemperatureSetPoint(1.25e-6);
    EXPECT_EQ(m_host.Commands(), QStringList({"TEMP?;", "TEMP 300 20 1;", "TEMP?;", "TEMP 300 0.01 1;", "TEMP?;",
                                              "FORCE TEMP 1.25E-6 10 1;"}));

    // An answer with only two fields is rejected whole.
    m_host.SetAnswer("TEMP?;", "300,2");
    try {
        m_kyro->GetTemperatureSetPoint();
        FAIL() << "no exception";
    } catch (const EKYROError& e) {
        EXPECT_EQ(e.Message(), "Invalid answer to TEMP? query: 300,2");
    }
    m_host.SetAnswer("TEMP?;", "4.5,2,7;"); // an unknown approach code keeps the stored one
    EXPECT_DOUBLE_EQ(m_kyro->GetTemperatureSetPoint(), 4.5);
    EXPECT_EQ(m_kyro->CurrTempParams.ApproachCode, acNoOverShoot);
    // A first field that is no number raises EConvertError.
    m_host.SetAnswer("TEMP?;", "x,2,1;");
    EXPECT_THROW(m_kyro->GetTemperatureRate(), EConvertError);
}

TEST_P(KyroCommandSet, TemperatureRoundTripsThroughTheSimulatedController) {
    m_kyro->SetTemperatureSetPoint(4.2);
    m_kyro->SetTemperatureApproachCode(acNoOverShoot);
    EXPECT_DOUBLE_EQ(m_kyro->GetTemperatureSetPoint(), 4.2);
    EXPECT_EQ(m_kyro->GetTemperatureApproachCode(), acNoOverShoot);
    EXPECT_DOUBLE_EQ(m_kyro->GetDatOneFloat(gdSampleTemperature), 4.2);
    EXPECT_EQ(m_kyro->GetTemperatureStatus(), tsStable);
    // tsChasing is 6 and is sent as $RESTAT 1 6; the status word then reads it back.
    m_kyro->SetTemperatureStatus(tsChasing);
    EXPECT_EQ(m_host.Commands().last(), "$RESTAT 1 6");
    EXPECT_EQ(m_kyro->GetTemperatureStatus(), tsChasing);
}

TEST_P(KyroCommandSet, DirectSetPointIsSentInSinglePrecision) {
    m_host.SetAnswer("TEMP?;", "300,10,1;");
    // The float 1.3f is written with all the digits of its widened value, 1.29999995231628. Rate
    // and approach are kept from TEMP?.
    m_kyro->SetDirectTemperatureSetPoint(1.3f);
    EXPECT_EQ(m_host.Commands(), QStringList({"TEMP?;", "DO TEMP 1.29999995231628 10 1;"}));
    EXPECT_FLOAT_EQ(m_kyro->GetDirectTemperatureSetPoint(), 1.3f);
    EXPECT_EQ(m_host.Commands().last(), "DO TEMP?");
    // An answer with one field, or with a first field that is no number, reads as -1 rather than
    // raising.
    m_host.SetAnswer("DO TEMP?", "1.5;");
    EXPECT_FLOAT_EQ(m_kyro->GetDirectTemperatureSetPoint(), -1.0f);
    m_host.SetAnswer("DO TEMP?", "abc,1;");
    EXPECT_FLOAT_EQ(m_kyro->GetDirectTemperatureSetPoint(), -1.0f);
}

TEST_P(KyroCommandSet, TableUploadSendsTableModeAndIdentifier) {
    TLinearizationTable table;
    table.AddINFOLine("Input_Data_Interpolation:2");
    table.AddINFOLine("Output_Data_Interpolation:2");
    table.AddINFOLine("TableID:AB12");
    table.AddPointToTable(100, 4.2);
    table.AddPointToTable(200, 3.1);
    // gdUserMap5 is channel 25. TableToString begins with its own blank, giving two blanks after
    // TABLE 25, and the codes 2 2 come from the INFO lines. TBLMODE always follows, and TABLE_ID
    // follows only when the table has an ID.
    m_kyro->Table(gdUserMap5, table);
    EXPECT_EQ(m_host.Commands(),
              QStringList({"TABLE 25  2 2 #0 100,4.2,200,3.1;", "TBLMODE 25 1;", "TABLE_ID 25 \"AB12\";"}));
    QString answer;
    m_kyro->TrySendStrGetStr("TABLE? 25;", answer);
    EXPECT_EQ(answer, "25  2 2 #0 100,4.2,200,3.1;");

    TLinearizationTable unnamed;
    unnamed.AddPointToTable(1, 2);
    unnamed.AddPointToTable(3, 4);
    m_host.ClearCommands();
    // A table without INFO lines sends codes 0 0 and no TABLE_ID.
    m_kyro->Table(gdUserMap0, unnamed);
    EXPECT_EQ(m_host.Commands(), QStringList({"TABLE 20  0 0 #0 1,2,3,4;", "TBLMODE 20 1;"}));
}

TEST_P(KyroCommandSet, MapsFieldChamberUserTemperatureAndHoldOff) {
    // Channel 6 is mapped into user map 25. The constant map carries the value 0.5 between fixed
    // fields.
    m_kyro->MapDat(gdBridgeChannel2Resistance, gdUserMap5);
    m_kyro->MapDatConstant(0.5, gdUserMap6);
    m_kyro->ChamberCommand(ccVentAndSeal);
    m_kyro->UserTempSetup(gdUserMap5, 380, 390);
    // WriteUserTempParams(false) resends the stored 380 and 390 with channel 0.
    m_kyro->WriteUserTempParams(false);
    m_kyro->AdvisoryHoldOff();
    m_kyro->CancelAdvisoryHoldOff();
    // SetFieldRate reads FIELD? first, like the temperature setters, and keeps the other three
    // fields.
    m_kyro->SetFieldRate(12.5);
    EXPECT_EQ(m_host.Commands(),
              QStringList({"MAPDAT 25 6;", "MAPDAT 26 -1 0.5 1000000 ;", "CHAMBER 2;", "USERTEMP 25 380 390;",
                           "USERTEMP 0 380 390;", "HOLDOFF 1 30000;", "HOLDOFF 0;", "FIELD?;", "FIELD 0 12.5 0 0;"}));
    // User map 5 reads what channel 6 holds, and user map 6 reads the constant.
    m_host.SetItem(gdBridgeChannel2Resistance, "1234.5");
    EXPECT_DOUBLE_EQ(m_kyro->GetDatOneFloat(gdUserMap5), 1234.5);
    EXPECT_DOUBLE_EQ(m_kyro->GetDatOneFloat(gdUserMap6), 0.5);
    EXPECT_EQ(m_kyro->ChamberStatus(), 2);
    EXPECT_EQ(m_kyro->ChamberStatusStr(m_kyro->ChamberStatus()), "Vented & Sealed");

    m_kyro->SetField(1.5);
    m_kyro->SetFieldMagnetMode(mmDriven);
    EXPECT_DOUBLE_EQ(m_kyro->GetField(), 1.5);
    EXPECT_EQ(m_kyro->GetFieldMagnetMode(), mmDriven);
    EXPECT_EQ(m_kyro->MagnetStatusStr(m_kyro->MagnetStatus()), "DrivenStable");
    // FIELD? needs four fields, so three are rejected.
    m_host.SetAnswer("FIELD?;", "1,2,3;");
    try {
        m_kyro->GetFieldRate();
        FAIL() << "no exception";
    } catch (const EKYROError& e) {
        EXPECT_EQ(e.Message(), "Invalid answer for FIELD? query: 1,2,3;");
    }
}

TEST_P(KyroCommandSet, StatusWordSplitsIntoItsThreeStatuses) {
    // 0x57F splits into nibbles: 15 in the low four bits for temperature, 7 in bits 4 to 7 for the
    // magnet and 5 in bits 8 to 11 for the chamber. Status 15 has no name, so its text is the
    // number.
    m_host.SetStatusWord(0x57F);
    EXPECT_EQ(m_kyro->StatusCode(), 0x57F);
    EXPECT_EQ(m_kyro->GetTemperatureStatus(), tsGenFailure);
    EXPECT_EQ(m_kyro->TemperatureStatusStr(m_kyro->GetTemperatureStatus()), "15");
    EXPECT_EQ(m_kyro->MagnetStatus(), 7);
    EXPECT_EQ(m_kyro->ChamberStatus(), 5);
    m_host.SetItem(gdPressure, "0.125");
    EXPECT_DOUBLE_EQ(m_kyro->Pressure(), 0.125);
}

TEST_P(KyroCommandSet, OptionsReadsZeroFromAnUnusableAnswer) {
    // With no answer fixed the result is 0. 6,1; reads its first field, and a non-number gives 0
    // instead of raising.
    EXPECT_EQ(m_kyro->Options(), 0);
    m_host.SetAnswer("OPTIONS?;", "6,1;");
    EXPECT_EQ(m_kyro->Options(), 6);
    m_host.SetAnswer("OPTIONS?;", "x;");
    EXPECT_EQ(m_kyro->Options(), 0);
    // Three failed transfers use up MaxGPIBTries, so this one still raises.
    for (int i = 0; i < 3; ++i)
        m_host.QueueOutcome("OPTIONS?;", "", 0, 2, "No listener");
    EXPECT_THROW(m_kyro->Options(), EKYROCommError);
}

TEST_P(KyroCommandSet, FailedTransfersAreRetriedThenReported) {
    // One failure with error 7, then the retry succeeds, which makes two transfers.
    m_host.QueueOutcome("", "", 7, 0, "Busy");
    m_kyro->AdvisoryHoldOff();
    EXPECT_EQ(m_host.CommandCount(), 2);

    m_host.ClearCommands();
    // After three failures the message carries the last KyroErrNum and the command text, and
    // KyroErrorCode keeps 9.
    for (int i = 0; i < 3; ++i)
        m_host.QueueOutcome("", "", 9, 0, "Command not allowed");
    try {
        m_kyro->ChamberCommand(ccPumpHighVacuum);
        FAIL() << "no exception";
    } catch (const EKYROCommError& e) {
        EXPECT_EQ(e.Message(), "Tried to execute command 3 times but failed: Error in TKYROGPIB.SendStrGetStr(): "
                               "KyroErrNum=9,\\r ErrStr=\"Command not allowed\" \\rwhile sending AnsiString "
                               "\"CHAMBER 5;\"");
    }
    EXPECT_EQ(m_host.CommandCount(), 3);
    EXPECT_EQ(m_kyro->KYROGPIB->KyroErrorCode(), 9);
}

} // namespace

QUELVO_UNDER_BOTH_SETTINGS(KyroCommandSet);
QUELVO_UNDER_BOTH_SETTINGS(KyroIdentity);
