// The route table of the host: every path it serves and the handler of each.
#pragma once

#include "http.hpp"
#include "platform/platform.hpp"

#include <functional>
#include <vector>

namespace gs {

// Gives the data directory for one request (created when missing).
using DataDirectory = std::function<platform::Path()>;

// The one table of path -> handler: the shop store's endpoints, the account document, the
// keep-alive, and the asset bundle for every other path, all working in the data directory that
// `dataDir` gives (the platform's by default; a test gives a folder of its own).
std::vector<Route> routes(DataDirectory dataDir = platform::dataDir);

}  // namespace gs
