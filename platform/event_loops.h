#pragma once
// Ending every event loop of the program at once, without asking its
// windows (a main window may refuse to close): a close at once, a program
// that ends from the middle of a call. After QCoreApplication::exit every
// event loop that starts ends at once as well, a call's wait for its answer
// among them (platform/bus_call.h), until the application's own loop runs
// again: the program's state, not a loop's. Ending them here makes that
// state a process-wide one (platform/process_wide.h): its reset runs the
// application's own loop once, so that a test case never finds the loops of
// the case before ended.
//
//   platform::ExitEventLoops(0);  // app.exec() returns 0

namespace platform {

// QCoreApplication::exit(returnCode), enrolled for the reset.
void ExitEventLoops(int returnCode);

} // namespace platform
