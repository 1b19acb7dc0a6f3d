#pragma once
// The insert that the simulations show, one and the same: the stand-alone
// simulator (THe3_Sim, and the host-coupled one built on it) and the
// helium-3 module of the CAN library stand-in. Constants only, no code: the
// stand-in includes this header and links nothing of ours, as the module's
// firmware would not.

namespace simulated_insert {

// The helium-3 charge as the insert's gauge shows it (torr): the gas that is
// not condensed in the pot, which the console's monitors read as the helium-3
// pressure. The simulated charge stays where a circulating insert with a full
// pot keeps it: above the console's "leaked out?" (30 by default) and at or
// below its "pot near full" (150), far below its "consider cleaning" (about 472).
inline constexpr double kHe3PressureTorr = 100.0;

// The lowest temperature the pumped pot reaches (K).
inline constexpr double kBaseTemperatureK = 0.3;

// The sample heater, inside the range the console accepts by default (135 to 160 ohm).
inline constexpr double kHeaterResistanceOhm = 150.0;

} // namespace simulated_insert
