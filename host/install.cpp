#include "install.hpp"

namespace gs {

// Self-installation is not built yet: every start goes on from where it is.
bool installIfNeeded() { return false; }

}  // namespace gs
