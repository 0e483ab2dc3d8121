// POST /api/query: a list's question answered from the shop's database (shop/query.hpp).
#pragma once

#include "http.hpp"
#include "platform/platform.hpp"

#include <memory>

namespace gs {

// 200 with the answer (and X-Shop-Revision), 400 naming the fault of a malformed question, 507 or
// 500 when the database cannot be read; a body over 1 MiB is refused (413).
std::unique_ptr<BodySink> shopQuery(const Request& request, Reply& reply, const platform::Path& dir);

}  // namespace gs
