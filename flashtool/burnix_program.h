#pragma once
// The Burnix program: writes a firmware file into one CAN module.
//   burnix nodenum file.bxf [bootapp|staycan|verbose|skipchk|ready|dryrun]...
// Returns the exit code: the flash run's error code 0..16, 17 for a run
// stopped before any change, or -1 usage, -2 bad node number, -3 bad file
// name, 4 unrecognised keyword. A failed run ends its standard error with
// "Error Encountered: " and the error name, a stopped one with the line that
// says so, then the run's advice where it has one. SIGTERM, SIGINT or SIGHUP
// stops the run where the module is safe: before the erase with code 17,
// later with the code of the step it stopped at. Each progress line goes
// out as it happens, in order with standard error (flashtool/burnix_output.h);
// a reader that stops reading or goes away never stops or holds up a flash.

int BurnixMain(int argc, char** argv);
