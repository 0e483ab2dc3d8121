// The asset bundle compiled into the executable, and the asset server of the "/" route.
#pragma once

#include "http.hpp"

#include <cstddef>
#include <string_view>

namespace gs {

struct Asset {
  std::string_view name;   // "assets/" + file name
  std::string_view bytes;  // lives for the whole run of the process
};

// The bundle, in the generated table (assets_table.cpp, written by the build).
extern const Asset kAssets[];
extern const std::size_t kAssetCount;

// The bundle file with exactly this name (case-sensitive, "assets/" included), or null.
const Asset* findAsset(std::string_view name);

// The extension of a name: from the last "." to the end, or empty when a "/" or "\" comes
// before any "." when scanning back from the end.
std::string_view extensionOf(std::string_view name);

// The content type for an extension, looked up as given and then in lower case; empty when
// the table has no row for it.
std::string_view contentTypeFor(std::string_view extension);

// The asset server: answers the bundle file named by the request's decoded path ("/" and
// "/index.html" give app.html) with Cache-Control "no-store", whatever the method; 404
// "404 page not found" for any other name and for every name that holds "..".
void serveAsset(Reply& reply, std::string_view decodedPath);

}  // namespace gs
