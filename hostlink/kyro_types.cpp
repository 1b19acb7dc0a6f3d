/*
 * Gives display names to the status numbers packed in the status word. A temperature status
 * without a name comes back as its number, and an unknown magnet or chamber status comes back
 * empty.
 */
#include "hostlink/kyro_types.h"

// The placeholder values and tsGenFailure fall to the default, so 15 gives "15"; tsPotFill is
// shown as "PotOp".
QString TemperatureStatusStr(int Stat) {
    switch (Stat) {
    case tsUnknown: return QStringLiteral("Unknown");
    case tsStable: return QStringLiteral("Stable");
    case tsTracking: return QStringLiteral("Tracking");
    case tsNear: return QStringLiteral("Near");
    case tsChasing: return QStringLiteral("Chasing");
    case tsPotFill: return QStringLiteral("PotOp");
    case tsStandby: return QStringLiteral("Standby");
    case tsAsleep: return QStringLiteral("Asleep");
    case tsImpCooling: return QStringLiteral("ImpCooling");
    default: return QString::number(Stat);
    }
}

QString MagnetStatusStr(int Stat) {
    switch (Stat) {
    case 1: return QStringLiteral("Persistent");
    case 2: return QStringLiteral("SwitchWarming");
    case 3: return QStringLiteral("SwitchCooling");
    case 4: return QStringLiteral("DrivenStable");
    case 5: return QStringLiteral("DrivenFinalApproach");
    case 6: return QStringLiteral("Charging");
    case 7: return QStringLiteral("Discharging");
    case 8: return QStringLiteral("CurrentError");
    default: return QString();
    }
}

// Codes 5 and 9 both read "Venting", and 10 to 13 give an empty text.
QString ChamberStatusStr(int Stat) {
    switch (Stat) {
    case 1: return QStringLiteral("Purged");
    case 2: return QStringLiteral("Vented & Sealed");
    case 3: return QStringLiteral("Sealed");
    case 4: return QStringLiteral("Purging");
    case 5: return QStringLiteral("Venting");
    case 6: return QStringLiteral("HiVacStart");
    case 7: return QStringLiteral("HiVac");
    case 8: return QStringLiteral("Pumping");
    case 9: return QStringLiteral("Venting");
    case 14: return QStringLiteral("HiVacErr");
    default: return QString();
    }
}
