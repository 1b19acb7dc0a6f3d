#pragma once
// One text command to a device of the host controller and its answer,
// through the host communication library. Every failure raises.

#include "platform/errors.h"

#include <QByteArray>
#include <QString>

// A bus or host error of one transfer.
QUELVO_DECLARE_EXCEPTION(EKYROCommError, Exception);

class TKYROGPIB {
public:
    // Binds the library (may raise "kyrocomm.dll couldn't be loaded").
    explicit TKYROGPIB(int devnum);

    void ClearErrors();
    // Sends InStr; OutStr receives the raw answer (";" included) and stays
    // unchanged on an error.
    void SendStrGetStr(const QByteArray& InStr, QByteArray& OutStr);
    // Byte-block transfers: the answer's data bytes.
    void SendStrGetBin(const QByteArray& InStr, QByteArray& Data);
    void SendBinGetBin(const QByteArray& InStr, const QByteArray& Bytes, int Count, QByteArray& Data);

    int GpibErrorCode() const { return GpibErrNum; }
    int KyroErrorCode() const { return KyroErrNum; }
    const QByteArray& ErrorString() const { return ErrStr; }

    qint32 KyroErrNum = 0;
    qint32 GpibErrNum = 0;
    QByteArray ErrStr;
    QByteArray SendStr;
    QByteArray GetStr;
    qint32 DeviceNumber = 0;
    bool Swap = false;
    quint32 TimeOutMutex = 10000;
    quint32 TimeOutReply = 2000;

private:
    void Transfer(const QByteArray& block);
    void RaiseOnError(const char* method, const QByteArray& sent, const char* errLabel, const char* sendLabel);
    QByteArray BlockData();
};
