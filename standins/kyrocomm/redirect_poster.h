#pragma once
// Delivery of the redirect message to a registered window over the session
// bus, the way the programs' windows receive messages from other components.

#include <string>

namespace kyrocomm {

// Posts (does not wait) message with wParam and lParam to the window whose
// handle text is window ("<bus name><object path>"). False when it cannot be
// posted: no application object or bus in this process, or a handle that
// names no bus connection.
bool PostToWindow(const std::string& window, unsigned message, long long wParam, long long lParam);

} // namespace kyrocomm
