#pragma once
// The host controller's command set: temperature, field and chamber control,
// the GETDAT data items, user map channels, 1-D table upload, advisory
// hold-off and the status word, over one transfer object to device 15 with
// retries. Numbers in commands always carry '.', whatever the locale: a comma
// would split the controller's argument lists.

#include "hostlink/kyro_gpib.h"
#include "hostlink/kyro_types.h"
#include "platform/errors.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class TLinearizationTable;

QUELVO_DECLARE_EXCEPTION(EKYROError, Exception);

// The identity the host controller gives to "*IDN?".
extern const char kKyroIdentity[];

class TKYRO {
public:
    // Binds the library, asks "REV?" and "*IDN?"; raises EKYROError
    // "Missing or invalid ZV ID AnsiString" unless the controller identifies itself.
    TKYRO();
    virtual ~TKYRO();
    TKYRO(const TKYRO&) = delete;
    TKYRO& operator=(const TKYRO&) = delete;

    QStringList WorkStrings;
    std::unique_ptr<TKYROGPIB> KYROGPIB;
    qint32 MaxGPIBTries = 3;
    TTempParams CurrTempParams;
    TUserTempParams CurrUserTempParams;
    quint32 CurrGetDatStatus = 0;
    TFieldParams CurrFieldParams;
    double CurrGetDatTimeStamp = 0.0;
    bool GetDatFast = true;
    bool TemperatureForce = false;

    double LastTimeStamp() const { return CurrGetDatTimeStamp; }

    virtual void ReadTempParams();
    virtual void WriteTempParams();
    virtual void SetTemperatureSetPoint(double Value);
    virtual void SetTemperatureRate(double Value);
    virtual void SetTemperatureApproachCode(TTempApproachMode Value);
    virtual double GetTemperatureSetPoint();
    virtual double GetTemperatureRate();
    virtual TTempApproachMode GetTemperatureApproachCode();
    virtual void WriteUserTempParams(bool InUse);
    virtual void ReadFieldParams();
    virtual void WriteFieldParams();
    virtual void SetField(double Value);
    virtual void SetFieldRate(double Value);
    virtual void SetFieldApproachMode(TMagnetApproachMode Value);
    virtual void SetFieldMagnetMode(TMagnetMode Value);
    virtual double GetFieldSetPoint();
    virtual double GetFieldRate();
    virtual TMagnetApproachMode GetFieldApproachMode();
    virtual TMagnetMode GetFieldMagnetMode();
    virtual double GetField();
    virtual TTempStatusCode GetTemperatureStatus();
    virtual void SetTemperatureStatus(TTempStatusCode Value);
    virtual void TrySendStrGetStr(const QString& Instr, QString& OutStr);
    // Values must hold at least Count entries; an item the host leaves out keeps its value.
    virtual void GetDat(const QList<TGetDatSource>& FieldsToGet, int Count, QStringList& Values);
    virtual QString TemperatureStatusStr(TTempStatusCode Stat);
    virtual void UserTempSetup(TMDChannel Channel, double StartTemp, double EndTemp);
    virtual int MagnetStatus();
    virtual QString MagnetStatusStr(int Stat);
    virtual int ChamberStatus();
    virtual QString ChamberStatusStr(int Stat);
    virtual void ChamberCommand(TChamberCommand command);
    virtual double Pressure();
    virtual void AdvisoryHoldOff();
    virtual void CancelAdvisoryHoldOff();
    virtual int StatusCode();
    virtual int Options();

    void MapDat(TGetDatSource FieldToMap, TMDChannel ChannelToMapTo);
    void MapDatConstant(double Value, TMDChannel ChannelToMapTo);
    void Table(TMDChannel Channel, const TLinearizationTable& table);
    double GetDatOneFloat(TGetDatSource FieldToGet);
    int GetDatOneInt(TGetDatSource FieldToGet);

    float GetDirectTemperatureSetPoint();
    void SetDirectTemperatureSetPoint(float Value);

private:
    void Send(const QString& command);
};
