#pragma once
// The settings of a thermometer section of the option configuration file
// that every back-end with the helium-3 thermometer reads the same way (the
// host-controller side for the host-bus and first-generation CAN back-ends,
// the second-generation CAN back-end for its module). The host controller's
// map and bridge channels are read beside it by the host side alone.

#include "hostlink/linearization_table.h"

#include <QString>
#include <optional>

namespace platform {
class TIniFile;
}

// The text of Key in Section of ini; nullopt when the section lacks the key
// (an empty text is a key that is present).
std::optional<QString> SectionValue(const platform::TIniFile& ini, const QString& Section, const char* Key);

struct TThermometerSection {
    // Reads Section of ini (the file FileName): InitialSetUp and
    // BaseTemperature keep their values when the section lacks them, the
    // resistance range falls back to 0..1 000 000 ohm; a value that is no
    // number gives that bound, or a base temperature of 0.3 K. The excitation
    // table ("<Section> Excitation Table") is the built-in one when the file
    // has none that can be read.
    void Read(const platform::TIniFile& ini, const QString& FileName, const QString& Section);

    QString InitialSetUp;
    double MinimumResistance = 0.0;
    double MaximumResistance = 0.0;
    double BaseTemperature = 0.0;
    TLinearizationTable Excitation;
};
