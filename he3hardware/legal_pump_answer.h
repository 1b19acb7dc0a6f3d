#pragma once
// The answer a pump controller command expects, shared by both pump
// protocols: its exact length (with the check byte or digits) and the bits
// of its leading bytes that must equal the value's. An empty mask checks the
// length only.

#include <QByteArray>
#include <cstdint>

class TLegalPumpAnswer {
public:
    TLegalPumpAnswer(std::int32_t theLength, const QByteArray& theCommand, const QByteArray& theValue,
                     const QByteArray& theMask)
        : theCommandSent(theCommand), itsLength(theLength), itsValue(theValue), itsMask(theMask) {}

    std::int32_t size() const { return itsLength; }
    const QByteArray& Value() const { return itsValue; }
    const QByteArray& Mask() const { return itsMask; }
    bool Compare(const QByteArray& theString) const;

    QByteArray theCommandSent;

private:
    std::int32_t itsLength;
    QByteArray itsValue;
    QByteArray itsMask;
};
