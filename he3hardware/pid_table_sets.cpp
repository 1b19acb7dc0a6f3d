/*
 * Fills the per-response-type PID table sets from the option file and hands out single tables by
 * response type and kind.
 */
#include "he3hardware/pid_table_sets.h"

#include <exception>

void TPIDTableSets::Read(const QString& FileName) {
    static const char* const kSections[3] = {"PIDGainTable", "PIDIntegTable", "PIDDiffTable"};
    static const char* const kKeys[3] = {"TempGainPairs", "TempTauPairs", "TempTauPairs"};
    // The section name is the base plus the set index; e.g. set 3 kind 1 reads "PIDIntegTable3"
    // under key "TempTauPairs".
    for (std::size_t i = 0; i < m_Sets.size(); ++i) {
        auto& set = m_Sets[i];
        try {
            for (std::size_t k = 0; k < set.size(); ++k) {
                auto table = std::make_unique<TLinearizationTable>();
                table->ReadFromFileXY(FileName, QString::fromLatin1(kSections[k]) + QString::number(i),
                                      QString::fromLatin1(kKeys[k]));
                set[k] = std::move(table);
            }
        } catch (const std::exception&) {
            for (auto& table : set)
                table.reset();
        }
    }
}

const TLinearizationTable* TPIDTableSets::Table(int iResponseType, int iKind) const {
    // The kind must be 0..2, matching the three entries of each set.
    if (iResponseType < 0 || iResponseType >= kResponseTypes || iKind < 0 || iKind > 2)
        return nullptr;
    return m_Sets[static_cast<std::size_t>(iResponseType)][static_cast<std::size_t>(iKind)].get();
}
