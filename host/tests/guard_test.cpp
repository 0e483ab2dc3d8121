// The request guard alone: one table of request heads and the decision each gets.
#include "http/guard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using gs::Decision;
using Kind = gs::Decision::Kind;
namespace http = gs::http;

// Passed to guard as the expected port; it must match the port in the default Host field below.
constexpr std::uint16_t kPort = 17873;

gs::RequestHead head(const std::string& target, const std::vector<std::pair<std::string, std::string>>& fields,
                     bool host = true) {
  gs::RequestHead h;
  h.method(http::verb::get);
  h.target(target);
  h.version(11);
  if (host) h.set(http::field::host, "127.0.0.1:17873");
  for (const auto& [name, value] : fields) {
    if (name == "Host") h.set(http::field::host, value);
    else h.insert(name, value);
  }
  return h;
}

// Each case names the target, extra fields and whether the request comes from our own user, along
// with the decision the guard must make.
TEST(Guard, Table) {
  struct Case {
    const char* what;
    std::string target;
    std::vector<std::pair<std::string, std::string>> fields;
    // Passed as the second GuardOptions field; with false, the expected kind is forbidden whatever
    // the target.
    bool ours;
    Kind kind;
    std::string where;  // the path (pass) or the location (redirect)
  };
  const Case cases[] = {
      {"plain", "/api/state", {}, true, Kind::pass, "/api/state"},
      {"decoded path, raw query", "/app%2Ehtml?a=%41", {}, true, Kind::pass, "/app.html"},
      {"absolute form", "http://127.0.0.1:17873/api/state", {}, true, Kind::pass, "/api/state"},
      {"localhost in any case", "/", {{"Host", "LocalHost:17873"}}, true, Kind::pass, "/"},
      {"our origin", "/api/state", {{"Origin", "http://localhost:17873"}}, true, Kind::pass, "/api/state"},
      {"a document fetched from our page", "/api/state", {{"Sec-Fetch-Site", "same-origin"}}, true, Kind::pass,
       "/api/state"},
      {"the keep-alive from anywhere", "/api/heartbeat", {{"Sec-Fetch-Site", "cross-site"}}, true, Kind::pass,
       "/api/heartbeat"},
      {"a page from anywhere", "/", {{"Sec-Fetch-Site", "same-site"}}, true, Kind::pass, "/"},
      {"another user's program", "/api/state", {}, false, Kind::forbidden, ""},
      {"another user's program, any target", "not-a-path", {}, false, Kind::forbidden, ""},
      {"another host name (rebinding)", "/api/state", {{"Host", "evil.example:17873"}}, true, Kind::forbidden, ""},
      {"no port", "/", {{"Host", "127.0.0.1"}}, true, Kind::forbidden, ""},
      {"another port", "/", {{"Host", "127.0.0.1:1"}}, true, Kind::forbidden, ""},
      {"absolute form naming another host", "http://evil.example/api/state", {}, true, Kind::forbidden, ""},
      {"another origin", "/api/state", {{"Origin", "http://evil.example"}}, true, Kind::forbidden, ""},
      {"origin null", "/api/account", {{"Origin", "null"}}, true, Kind::forbidden, ""},
      {"https origin", "/", {{"Origin", "https://127.0.0.1:17873"}}, true, Kind::forbidden, ""},
      {"two origins", "/", {{"Origin", "http://127.0.0.1:17873"}, {"Origin", "http://127.0.0.1:17873"}}, true,
       Kind::forbidden, ""},
      {"a document fetched cross-site", "/api/changes", {{"Sec-Fetch-Site", "cross-site"}}, true, Kind::forbidden,
       ""},
      {"the account fetched same-site", "/api/account", {{"Sec-Fetch-Site", "same-site"}}, true, Kind::forbidden,
       ""},
      {"refused before any redirect", "//app.html", {{"Host", "evil.example:17873"}}, true, Kind::forbidden, ""},
      {"no path", "app.html", {}, true, Kind::badRequest, ""},
      {"bad escape", "/a%zz", {}, true, Kind::badRequest, ""},
      {"cut escape", "/a%4", {}, true, Kind::badRequest, ""},
      {"absolute form with only a query", "http://127.0.0.1:17873?x", {}, true, Kind::badRequest, ""},
      {"double slash", "//app.html", {}, true, Kind::redirect, "/app.html"},
      {"dot segments, query kept", "/x/../app.html?v=1&w=2", {}, true, Kind::redirect, "/app.html?v=1&w=2"},
      {"backslash never read as a slash", "/./\\evil.example/", {}, true, Kind::redirect, "/%5Cevil.example/"},
  };
  for (const auto& c : cases) {
    // Decisions by Host, Origin and Sec-Fetch-Site come before path checks: with a foreign Host,
    // "//app.html" is forbidden rather than redirected.
    const Decision d = gs::guard(head(c.target, c.fields), gs::GuardOptions{kPort, c.ours});
    EXPECT_EQ(d.kind, c.kind) << c.what;
    // path is compared only on pass and location only on redirect; other decisions carry no
    // expected value.
    if (c.kind == Kind::pass) EXPECT_EQ(d.path, c.where) << c.what;
    if (c.kind == Kind::redirect) EXPECT_EQ(d.location, c.where) << c.what;
  }
  // The query is handed on raw; a request without Host (HTTP/1.0) is refused.
  EXPECT_EQ(gs::guard(head("/app%2Ehtml?a=%41", {}), {kPort, true}).query, "a=%41");
  // With host set to false the request has no Host field at all, as an HTTP/1.0 request may, and
  // it is refused.
  EXPECT_EQ(gs::guard(head("/api/state", {}, false), {kPort, true}).kind, Kind::forbidden);
}

// cleanPath collapses repeated slashes and resolves dot segments. A ".." at the root stays at the
// root, a trailing slash is kept, an empty path becomes "/", and encoded dots are left undecoded,
// so they are not treated as segments.
TEST(CleanPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"}, {"", "/"}, {"a", "/a"}, {"/a/b", "/a/b"}, {"/a//b", "/a/b"}, {"/a/./b", "/a/b"},
      {"/a/../b", "/b"}, {"/../a", "/a"}, {"/a/", "/a/"}, {"/a/b/..", "/a"}, {"/a/b/../", "/a/"},
      {"//", "/"}, {"/.", "/"}, {"/a/%2e%2e/b", "/a/%2e%2e/b"}, {"/a..b/c", "/a..b/c"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(gs::cleanPath(in), out) << in;
}

}  // namespace
