// The document endpoint that stores one JSON file in the data directory.
#pragma once

#include "http.hpp"
#include "platform/platform.hpp"

#include <cstddef>
#include <memory>
#include <string_view>

namespace gs {

// The largest request body a document endpoint takes (25 MiB): the server's body limit.
inline constexpr std::size_t kMaxDocumentBytes = kMaxBodyBytes;

// The document endpoint on `file` (account.json in the data directory).
// GET streams the stored bytes ("null" when there is no file yet); POST returns the sink that
// streams the body into the replacement's temporary file while the JSON test reads it, and puts
// it in place when the whole body passed; every other method gets 405. A body that fails the
// test, breaks off or overruns the limit leaves the file as it was. A replacement is atomic and
// durable, so neither a crash nor two overlapping POSTs can leave a cut or mixed file, and a GET
// sees either the old or the new one.
std::unique_ptr<BodySink> jsonFile(const Request& request, Reply& reply, const platform::Path& file);

}  // namespace gs
