// The one store of the data directory, shared by the shop's endpoints and the snapshots'.
#pragma once

#include "platform/platform.hpp"
#include "shop/store.hpp"

#include <memory>
#include <string>

namespace gs {

// The store of the data directory `dir`, opened (and, on a first start, importing state.json)
// on first use; opened again when the data directory changed or its database file went away.
// nullptr with `error` set when it cannot be opened.
std::shared_ptr<store::Store> shopStore(const platform::Path& dir, std::string& error);

}  // namespace gs
