#pragma once
// The temperature-dependent PID tables of the option configuration file, one
// set per response type 0..15: gain (section "PIDGainTable<n>", key
// "TempGainPairs"), integral time ("PIDIntegTable<n>", "TempTauPairs") and
// derivative time ("PIDDiffTable<n>", "TempTauPairs"). A set any of whose
// three tables cannot be read is absent as a whole.

#include "hostlink/linearization_table.h"

#include <QString>
#include <array>
#include <memory>

class TPIDTableSets {
public:
    static constexpr int kResponseTypes = 16;
    enum TKind { pidGain = 0, pidIntegral = 1, pidDerivative = 2 };

    void Read(const QString& FileName);
    // nullptr when that set is absent or the response type or kind is out of range.
    const TLinearizationTable* Table(int iResponseType, int iKind) const;

private:
    std::array<std::array<std::unique_ptr<TLinearizationTable>, 3>, kResponseTypes> m_Sets;
};
