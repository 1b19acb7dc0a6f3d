/*
 * Sends one command to host device 15 through the kyrocomm send routine and wraps it in
 * three-attempt query and command loops. Each transfer overwrites one process-wide error buffer,
 * which the failure message and SimpleLastErrorText read afterwards, so that text belongs to the
 * most recent transfer only.
 */
#include "hostlink/simple_gpib_send.h"

#include "hostlink/kyrocomm.h"
#include "platform/windows1252.h"

namespace SimpleGPIBSend {

namespace {

constexpr int kBufferSize = 5000;
constexpr int kHostDevice = 15;
constexpr int kTimeoutMs = 2000;
constexpr int kAttempts = 3;

QByteArray& LastErrorText() {
    static QByteArray text;
    return text;
}

[[noreturn]] void RaiseFailed(const QByteArray& Command) {
    // Real carriage returns here: this text goes to a log and a message box as is.
    throw ESKYROCommError(QStringLiteral("GPIB Send Error, tried three times but failed\rSending:") +
                          platform::FromWindows1252(Command) + QLatin1Char('\r') + QStringLiteral("Error AnsiString:") +
                          platform::FromWindows1252(LastErrorText()));
}

} // namespace

int SimpleSendOnce(const QByteArray& Command, QByteArray& Answer) {
    kyrocomm::SelectHostLink(false);
    const kyrocomm::TGpibSend send = kyrocomm::RequireGpibSend();
    // Both buffers are one byte longer than the size passed to send, so even a full error text is
    // followed by a zero for the search below.
    Answer = QByteArray(kBufferSize + 1, '\0');
    QByteArray& error = LastErrorText();
    error = QByteArray(kBufferSize + 1, '\0');
    int replyLength = 0;
    int hostError = 0;
    const int busError = send(kHostDevice, Command.constData(), static_cast<int>(Command.size()), Answer.data(),
                              kBufferSize, &replyLength, &hostError, error.data(), kBufferSize, 0, kTimeoutMs);
    // A reported length outside 0 to 5000 is clamped, so the answer never claims bytes past its
    // buffer.
    Answer.truncate(qBound(0, replyLength, kBufferSize));
    const qsizetype nul = error.indexOf('\0');
    if (nul >= 0)
        error.truncate(nul);
    const qsizetype semicolon = Answer.indexOf(';');
    // Only a ';' that is both the first and the last goes: '1;2;' keeps its ending, '1,2;' becomes
    // '1,2'.
    if (semicolon >= 0 && semicolon == Answer.size() - 1)
        Answer.chop(1);
    if (hostError != 0)
        return hostError;
    // A bus error is a failed transfer even when the host had nothing to say.
    if (busError != 0) {
        if (error.isEmpty())
            error = "Bus error " + QByteArray::number(busError);
        return kBusFailure;
    }
    return 0;
}

void SimpleQuery(const QByteArray& Command, QByteArray& Answer) {
    const bool query = Command.contains('?');
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        QByteArray answer;
        const int result = SimpleSendOnce(Command, answer);
        // The caller's Answer is written only on success; when the last attempt got an empty
        // answer, the message says so instead of quoting the error text.
        if (result == 0 && !(query && answer.isEmpty())) {
            Answer = answer;
            return;
        }
        if (attempt == kAttempts) {
            if (result == 0)
                throw ESKYROCommError(QStringLiteral("No answer  to query \"") + platform::FromWindows1252(Command) +
                                      QLatin1Char('"'));
            RaiseFailed(Command);
        }
    }
}

void SimpleCommand(const QByteArray& Command, QByteArray& Answer) {
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        // Answer is written by every attempt, so after a failure it holds whatever the last
        // attempt received.
        const int result = SimpleSendOnce(Command, Answer);
        if (result == 0)
            return;
    }
    RaiseFailed(Command);
}

QByteArray SimpleLastErrorText() { return LastErrorText(); }

} // namespace SimpleGPIBSend
