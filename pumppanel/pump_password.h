#pragma once
// The operator password that guards every action of the front panel that
// changes the pump. Only a salted slow hash of it is kept (value
// PumpPasswordHash of the installation key); the password itself is never
// stored, logged or shown.

#include <QString>

enum class TPasswordCheck { Accepted, Refused, SettingInvalid };

// Minimum and maximum length of a password, in characters.
constexpr int kPumpPasswordMinLength = 5;
constexpr int kPumpPasswordMaxLength = 20;

// Compares an entry with the stored hash (the hash of the default password
// when none is stored). A stored value that is unreadable or no hash of ours
// gives SettingInvalid: the entry is refused, never checked against the default.
TPasswordCheck VerifyPumpPassword(const QString& entered);
// Hashes the password with a fresh salt and stores it. Raises Exception when
// the length is outside the limits, hashing fails or the installation key is
// missing ("Quelvo not properly installed. He3 Registry section missing.").
void StorePumpPassword(const QString& password);
// A salted hash of the password (empty when hashing failed).
QString HashPumpPassword(const QString& password);
