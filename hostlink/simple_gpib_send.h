#pragma once
// Plain transfers to host device 15 with their own retry loop, for the
// back-ends' own commands. Its exception classes are its own: a handler for
// the transport's EKYROCommError does not catch them.

#include "platform/errors.h"

#include <QByteArray>

namespace SimpleGPIBSend {

QUELVO_DECLARE_EXCEPTION(EKYROCommError, Exception);
QUELVO_DECLARE_EXCEPTION(ESKYROCommError, EKYROCommError);

// What SimpleSendOnce answers when the bus itself failed (no host error to report).
constexpr int kBusFailure = -1;

// One transfer; answers the host error number, kBusFailure when the library
// reported a bus error, 0 on success. One trailing ';' is removed when it is
// the answer's only one.
int SimpleSendOnce(const QByteArray& Command, QByteArray& Answer);
// Up to three attempts; a query (holding '?') also fails on an empty answer.
void SimpleQuery(const QByteArray& Command, QByteArray& Answer);
// Up to three attempts; only an error fails an attempt.
void SimpleCommand(const QByteArray& Command, QByteArray& Answer);
// Error text of the last SimpleSendOnce.
QByteArray SimpleLastErrorText();

} // namespace SimpleGPIBSend
