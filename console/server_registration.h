#pragma once
// Registration of the console as the automation server of "Cryostan.Option":
// the session bus service file that starts "cryostan --automation" for a
// creation, and the class registration values in the registry.

#include <QString>

// The class identifier of the option object.
inline constexpr const char* kOptionClassId = "{16D7981F-41CC-4FF3-8109-A661F82B649D}";
inline constexpr const char* kOptionProgId = "Cryostan.Option";

// What a registration did. The service file is one per user: the program
// registered last is the one the bus starts for every later creation.
struct TOptionServerRegistration {
    QString Program;     // the absolute path the bus starts
    QString ServiceFile; // the file written
    QString Replaced;    // the program the file named before, "" when none or the same
};

// Writes the service file (absolute program path) and the registry values.
// Raises a file or registry error with the reason.
TOptionServerRegistration RegisterOptionServer(const QString& programPath);
// Removes both; what is not there is no error. Answers the service file
// removed, "" when there was none.
QString UnregisterOptionServer();
// The program a service file's Exec line starts, "" when it names none.
QString ServiceFileProgram(const QString& serviceFileText);
