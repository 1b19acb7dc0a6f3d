#pragma once
// Registration of the console as the automation server of "Cryostan.Option":
// the session bus service file that starts "cryostan --automation" for a
// creation, and the class registration values in the registry.

#include <QString>

// The class identifier of the option object.
inline constexpr const char* kOptionClassId = "{16D7981F-41CC-4FF3-8109-A661F82B649D}";
inline constexpr const char* kOptionProgId = "Cryostan.Option";

// Writes the service file (absolute program path) and the registry values.
// Raises a file or registry error with the reason.
void RegisterOptionServer(const QString& programPath);
// Removes both; what is not there is no error.
void UnregisterOptionServer();
