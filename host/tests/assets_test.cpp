/*
 * Tests the embedded asset bundle and the asset server built on it. The first test checks that
 * lookups by "assets/"-prefixed name return bytes equal to each file in the bundle folder on disk.
 * The second checks how file extensions are taken and mapped to content types. The third drives
 * serveAsset with request paths and checks the status, body and headers for both hits and 404s.
 */
#include "assets.hpp"

#include "test_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(Assets, BundleHoldsTheBundleFolderByteForByte) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(GS_BUNDLE_DIR)) {
    const std::string name = entry.path().filename().string();
    const gs::Asset* asset = gs::findAsset("assets/" + name);
    ASSERT_NE(asset, nullptr) << name;
    EXPECT_TRUE(asset->bytes == gs::test::readFile(entry.path().string())) << name << " differs from the bundle folder";
    ++files;
  }
  // Every folder file was already found above, so an equal count means the bundle holds no entries
  // beyond the folder's files.
  EXPECT_EQ(files, gs::kAssetCount);
  // The loop above would still pass if a file vanished from both the folder and the bundle, so the
  // files the app needs are required by name.
  for (const char* name : {"app.html", "garments-shop-app.js", "manifest.webmanifest", "sw.js",
                           "brand-icon-192.png", "brand-icon-512.png", "brand-logo.webp", "login-garments.webp"})
    EXPECT_NE(gs::findAsset(std::string("assets/") + name), nullptr) << name;
}

TEST(Assets, Extensions) {
  // The extension starts at the last dot of the final path component, and either slash ends a
  // component. So "dir.d/file" and "dir.d\\file" give "", while ".hidden" is all extension.
  const std::pair<const char*, const char*> cases[] = {
      {"app.html", ".html"}, {"a.b.js", ".js"}, {"noext", ""}, {"dir.d/file", ""},
      {"dir.d\\file", ""}, {".hidden", ".hidden"}, {"trailing.", "."}, {"", ""},
  };
  for (const auto& [name, ext] : cases) EXPECT_EQ(gs::extensionOf(name), ext) << name;
  // Content-type lookup ignores letter case, and an unknown extension yields an empty string.
  EXPECT_EQ(gs::contentTypeFor(".HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(gs::contentTypeFor(".Png"), "image/png");
  EXPECT_EQ(gs::contentTypeFor(".txt"), "");
}

// The asset server by request path: which file answers (empty for 404) and its type.
TEST(Assets, ServeAssetByPath) {
  struct Case {
    const char* path;
    const char* file;
    const char* type;
  };
  const Case cases[] = {
      {"/", "app.html", "text/html; charset=utf-8"},
      {"/index.html", "app.html", "text/html; charset=utf-8"},
      {"", "app.html", "text/html; charset=utf-8"},
      {"/app.html", "app.html", "text/html; charset=utf-8"},
      {"/garments-shop-app.js", "garments-shop-app.js", "text/javascript; charset=utf-8"},
      {"/sw.js", "sw.js", "text/javascript; charset=utf-8"},
      {"/manifest.webmanifest", "manifest.webmanifest", "application/manifest+json"},
      {"/brand-icon-192.png", "brand-icon-192.png", "image/png"},
      {"/brand-icon-512.png", "brand-icon-512.png", "image/png"},
      {"/brand-logo.webp", "brand-logo.webp", "image/webp"},
      {"/login-garments.webp", "login-garments.webp", "image/webp"},
      {"/assets/app.html", "", ""},        // the server adds the folder name itself
      {"/App.html", "", ""},               // names are case-sensitive
      {"/SW.JS", "", ""},
      {"//app.html", "", ""},              // a second slash stays
      {"/./app.html", "", ""},
      {"/app.html/", "", ""},
      {"/x/../app.html", "", ""},          // ".." anywhere answers 404
      {"/app..html", "", ""},
      {"/..", "", ""},
      {"/missing.js", "", ""},
      {"/index.htm", "", ""},
  };
  for (const auto& c : cases) {
    gs::Reply reply;
    gs::serveAsset(reply, c.path);
    // An empty file name marks a case that must answer 404.
    if (*c.file) {
      EXPECT_EQ(reply.status, gs::http::status::ok) << c.path;
      EXPECT_TRUE(reply.body() == gs::findAsset(std::string("assets/") + c.file)->bytes) << c.path;
      EXPECT_EQ(reply.headers[gs::http::field::content_type], c.type) << c.path;
      // Hits must not be cached. The 404 branch instead requires the cache-control header to be
      // absent altogether.
      EXPECT_EQ(reply.headers[gs::http::field::cache_control], "no-store") << c.path;
    } else {
      EXPECT_EQ(reply.status, gs::http::status::not_found) << c.path;
      EXPECT_EQ(reply.body(), "404 page not found\n") << c.path;
      EXPECT_EQ(reply.headers[gs::http::field::content_type], "text/plain; charset=utf-8") << c.path;
      EXPECT_EQ(reply.headers["X-Content-Type-Options"], "nosniff") << c.path;
      EXPECT_EQ(reply.headers.count(gs::http::field::cache_control), 0u) << c.path;
    }
  }
}

}  // namespace
