/*
 * Serves the asset bundle compiled into the program. serveAsset turns a request path into a bundle
 * key under "assets/" and finds it with findAsset's linear search. It takes the content type from
 * the name's extension and answers with the embedded bytes, which are never copied. Empty paths
 * and "index.html" map to app.html. Unknown names and names containing ".." get 404.
 */
#include "assets.hpp"

#include <cctype>
#include <string>

namespace gs {

const Asset* findAsset(std::string_view name) {
  for (std::size_t i = 0; i < kAssetCount; ++i)
    if (kAssets[i].name == name) return &kAssets[i];
  return nullptr;
}

std::string_view extensionOf(std::string_view name) {
  // Scans back from the end, so "a.b.js" gives ".js". A separator met first means the last segment
  // has no dot, so "x.d/readme" gives empty.
  for (std::size_t i = name.size(); i-- > 0;) {
    char c = name[i];
    if (c == '.') return name.substr(i);
    if (c == '/' || c == '\\') break;
  }
  return {};
}

std::string_view contentTypeFor(std::string_view extension) {
  struct Row {
    std::string_view extension, type;
  };
  static constexpr Row kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".webmanifest", "application/manifest+json"},
  };
  for (const auto& row : kTypes)
    if (row.extension == extension) return row.type;
  // The exact pass above needs no copy for lower-case extensions; ".PNG" matches only here.
  std::string lower(extension);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& row : kTypes)
    if (row.extension == lower) return row.type;
  return {};
}

void serveAsset(Reply& reply, std::string_view decodedPath) {
  std::string_view name = decodedPath;
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (name.empty() || name == "index.html") name = "app.html";
  // Any ".." is refused, even inside a plain name such as "a..b.js".
  if (name.find("..") != std::string_view::npos) {
    errorReply(reply, http::status::not_found, "404 page not found");
    return;
  }
  std::string key = "assets/";
  key += name;
  const Asset* asset = findAsset(key);
  if (!asset) {
    errorReply(reply, http::status::not_found, "404 page not found");
    return;
  }
  std::string_view extension = extensionOf(name);
  std::string_view type =
      extension == ".webmanifest" ? std::string_view("application/manifest+json") : contentTypeFor(extension);
  // An extension without a table row sends no Content-Type at all.
  if (!type.empty()) reply.headers.set(http::field::content_type, type);
  reply.headers.set(http::field::cache_control, "no-store");
  reply.status = http::status::ok;
  reply.setStaticBody(asset->bytes);
}

}  // namespace gs
