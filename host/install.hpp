// Self-installation: a start from anywhere but the installed copy in the data directory
// copies the executable there, makes the desktop shortcut, starts the copy and ends.
#pragma once

#include <string>

namespace gs {

// True when a fresh installed copy has been written and started: the caller must end at once.
// False when the caller goes on with the start (this is the installed copy, or a step failed).
bool installIfNeeded();

}  // namespace gs
