/*
 * Carries one transfer to a device of the host controller through the library's GpibSend cell, and
 * turns the result into either the raw answer or the data bytes of a block answer. Each public
 * send method runs Transfer, which refills SendStr, GetStr, ErrStr and both error numbers, then
 * RaiseOnError, which throws when either number is nonzero, and only after that reads GetStr. The
 * buffers and error numbers stay on the object afterwards, describing the latest transfer only.
 */
#include "hostlink/kyro_gpib.h"

#include "hostlink/kyrocomm.h"
#include "platform/windows1252.h"

namespace {
// Each buffer gets one byte more than the library is told, and that byte starts as zero, so a text
// of the full stated length is still followed by a zero byte.
constexpr int kReplySize = 2048;
constexpr int kErrorSize = 256;
} // namespace

// Binding comes first, so a load failure raises before the device number is kept; a library that
// is already loaded stays as it is.
TKYROGPIB::TKYROGPIB(int devnum) {
    kyrocomm::SelectHostLink(false);
    DeviceNumber = devnum;
}

void TKYROGPIB::ClearErrors() {
    KyroErrNum = 0;
    GpibErrNum = 0;
}

void TKYROGPIB::Transfer(const QByteArray& block) {
    SendStr = block;
    GetStr = QByteArray(kReplySize + 1, '\0');
    ErrStr = QByteArray(kErrorSize + 1, '\0');
    ClearErrors();
    const kyrocomm::TGpibSend send = kyrocomm::RequireGpibSend();
    int replyLength = 0;
    // The return value is the bus error, the host error comes back through KyroErrNum, and the
    // answer's length comes back through replyLength.
    GpibErrNum = send(DeviceNumber, SendStr.constData(), static_cast<int>(SendStr.size()), GetStr.data(), kReplySize,
                      &replyLength, &KyroErrNum, ErrStr.data(), kErrorSize, 0, static_cast<int>(TimeOutMutex));
    // A library that reports more than it was given room for must not widen the answer.
    GetStr.truncate(qBound(0, replyLength, kReplySize));
    // The library fills a zeroed buffer, so the first zero byte ends the text: a 257-byte buffer
    // that holds "Timeout" becomes 7 bytes.
    const qsizetype nul = ErrStr.indexOf('\0');
    if (nul >= 0)
        ErrStr.truncate(nul);
}

// The bus number is checked first, so when both numbers are nonzero only GpibErrNum appears in the
// message.
void TKYROGPIB::RaiseOnError(const char* method, const QByteArray& sent, const char* errLabel, const char* sendLabel) {
    QString which;
    if (GpibErrNum != 0)
        which = QStringLiteral("GpibErrNum=%1").arg(GpibErrNum);
    else if (KyroErrNum != 0)
        which = QStringLiteral("KyroErrNum=%1").arg(KyroErrNum);
    else
        return;
    throw EKYROCommError(QStringLiteral("Error in TKYROGPIB.%1(): ").arg(QLatin1String(method)) + which +
                         QLatin1String(errLabel) + QLatin1Char('"') + platform::FromWindows1252(ErrStr) +
                         QLatin1Char('"') + QLatin1String(sendLabel) + QLatin1Char('"') +
                         platform::FromWindows1252(sent) + QLatin1Char('"'));
}

void TKYROGPIB::SendStrGetStr(const QByteArray& InStr, QByteArray& OutStr) {
    Transfer(InStr);
    // "\\r" is the two characters backslash and r: the message window breaks the line there.
    RaiseOnError("SendStrGetStr", InStr, ",\\r ErrStr=", " \\rwhile sending AnsiString ");
    OutStr = GetStr;
}

// A block answer: '#', a digit, two digits n, four bytes not examined, then n - 4 data bytes.
QByteArray TKYROGPIB::BlockData() {
    // GetStr is emptied before any check, so neither a rejected answer nor an accepted one is seen
    // by a later call.
    const QByteArray answer = GetStr;
    GetStr.clear();
    if (answer.size() < 8 || answer.at(0) != '#')
        throw EKYROCommError(QStringLiteral("Invalid block answer \"%1\"").arg(platform::FromWindows1252(answer)));
    bool ok = false;
    const int n = answer.mid(2, 2).toInt(&ok);
    if (!ok || n < 4 || 8 + (n - 4) > answer.size())
        throw EKYROCommError(QStringLiteral("Invalid block answer \"%1\"").arg(platform::FromWindows1252(answer)));
    return answer.mid(8, n - 4);
}

void TKYROGPIB::SendStrGetBin(const QByteArray& InStr, QByteArray& Data) {
    Transfer(InStr);
    RaiseOnError("SendStrGetBin", InStr, ", ErrStr=", " while sending AnsiString ");
    Data = BlockData();
}

// The length field has two digits, so Count + 4 may be at most 99. The checksum is the 16-bit sum
// of the data bytes, sent low byte first: the bytes 0x10, 0x20 and 0xF0 add up to 0x120 and go as
// 0x20, 0x01, after a length field of " 7".
void TKYROGPIB::SendBinGetBin(const QByteArray& InStr, const QByteArray& Bytes, int Count, QByteArray& Data) {
    if (Count < 0 || Count > Bytes.size() || Count + 4 > 99)
        throw EKYROCommError(
            QStringLiteral("Error in TKYROGPIB.SendBinGetBin(): block of %1 bytes cannot be sent").arg(Count));
    quint16 sum = 0;
    for (int i = 0; i < Count; ++i)
        sum = static_cast<quint16>(sum + static_cast<quint8>(Bytes.at(i)));
    QByteArray block = InStr;
    block += "#2";
    block += QByteArray::number(Count + 4).rightJustified(2, ' ');
    block += "00";
    block += static_cast<char>(sum & 0xFF);
    block += static_cast<char>(sum >> 8);
    block += Bytes.left(Count);
    Transfer(block);
    RaiseOnError("SendBinGetBin", InStr, ", ErrStr=", " while sending Command ");
    Data = BlockData();
}
