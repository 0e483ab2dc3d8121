// The route table of the host: every path it serves and the handler of each.
#pragma once

#include "http.hpp"

#include <vector>

namespace gs {

// The one table of path -> handler: the shop store's endpoints, the account document, the
// keep-alive, and the asset bundle for every other path.
std::vector<Route> routes();

}  // namespace gs
