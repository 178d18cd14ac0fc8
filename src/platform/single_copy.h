// One running copy per display and title: an X selection named from a hash
// of the title, owned by a window of the kit's own connection. The server
// drops the ownership with the connection, however the process ends.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace kit {

// "BOARD_DEMO_<16 hex digits>" for `key` (any bytes).
std::string SingleCopySelectionName(const std::string& key);

// Takes the selection for `key` on `dpy` in one step with the check that
// nobody holds it. False, with `error` set to a one-line cause, when another
// copy does. The ownership lasts as long as the connection.
bool AcquireSingleCopy(Display* dpy, const std::string& key, std::string* error);

}  // namespace kit
