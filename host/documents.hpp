// The data directory and the document endpoint that stores one JSON file in it.
#pragma once

#include "http.hpp"
#include "platform/platform.hpp"

#include <cstddef>
#include <string_view>

namespace gs {

// The largest request body a document endpoint reads (25 MiB).
inline constexpr std::size_t kMaxDocumentBytes = 26214400;

// The data directory: the platform's application-data base joined with "RavikSoft" and
// "GarmentsShop", created (mode 0755) on every call; creation errors are ignored, so the file
// operation that needs the folder reports the failure.
platform::Path dataDir();

// The document endpoint on `fileName` ("state.json" or "account.json") in the data directory.
// GET answers the stored bytes ("null" when there is no file yet); POST replaces the file with
// the body when it passes the JSON test; every other method gets 405. A replacement is atomic
// and durable, and one POST at a time writes a given document, so neither a crash nor two
// overlapping POSTs can leave a cut or mixed file, and a GET sees either the old or the new one.
void jsonFile(Reply& reply, const RequestHead& request, BodyReader& body, std::string_view fileName);

}  // namespace gs
