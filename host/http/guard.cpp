/*
 * Turns a request head into one decision. parseTarget splits and percent-decodes the target,
 * allowed checks the host name, Origin and Sec-Fetch-Site against the listener's port, and guard
 * runs these checks in a fixed order before comparing the raw path with its cleanPath form. No
 * state is kept between calls: each result depends only on the head and the options.
 */
#include "http/guard.hpp"

#include <boost/beast/core/string.hpp>

#include <optional>
#include <vector>

namespace gs {
namespace {

using boost::beast::iequals;

// Gives the value of one hex digit in either case, or -1 so that the caller can refuse a bad
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each '%' must be followed by two hex digits, or the whole path is refused. "%41" gives 'A' (4 *
// 16 + 1 = 65), while a trailing "%4" or "%zz" gives nullopt. Every other byte, '+' included, is
// copied as it is.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // The escape needs the characters at i + 1 and i + 2, so i + 2 must be below the size.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The views point into the target text given to parseTarget and are valid only as long as it is;
// only path owns its bytes.
struct Target {
  std::string_view authority;  // only for an absolute-form target
  std::string_view rawPath;
  std::string_view query;
  std::string path;  // decoded
};

std::optional<Target> parseTarget(std::string_view t) {
  Target r;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (t.size() >= scheme.size() && iequals(t.substr(0, scheme.size()), scheme)) {
      t.remove_prefix(scheme.size());
      auto slash = t.find_first_of("/?");
      r.authority = t.substr(0, slash);
      t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
      if (t.front() == '?') return std::nullopt;
      break;
    }
  }
  if (t.empty() || t.front() != '/') return std::nullopt;
  auto q = t.find('?');
  r.rawPath = t.substr(0, q);
  if (q != std::string_view::npos) r.query = t.substr(q + 1);
  auto decoded = percentDecode(r.rawPath);
  if (!decoded) return std::nullopt;
  r.path = std::move(*decoded);
  return r;
}

// Paths that a page of another site must not fetch even through a simple request.
bool needsSameOrigin(std::string_view path) {
  // Only paths below "/api/" count, so "/api" itself and the heartbeat are exempt.
  return path.substr(0, 5) == "/api/" && path != "/api/heartbeat";
}

// Only pages of this host may use it: a request from another site (a foreign Origin), one sent
// to a name that is not this host's (DNS rebinding), or a cross-site fetch of a document is
// refused before it touches anything.
bool allowed(const RequestHead& request, const Target& target, const GuardOptions& options) {
  // An absolute-form authority takes the place of Host; without one, the request must carry
  // exactly one Host field.
  const std::string port = std::to_string(options.port);
  std::string_view host = target.authority;
  if (host.empty()) {
    if (request.count(http::field::host) != 1) return false;
    host = request[http::field::host];
  }
  if (!iequals(host, "127.0.0.1:" + port) && !iequals(host, "localhost:" + port)) return false;
  // A request without Origin passes this step; two Origin fields are refused rather than one being
  // chosen.
  if (request.count(http::field::origin) > 0) {
    if (request.count(http::field::origin) > 1) return false;
    std::string_view origin = request[http::field::origin];
    if (!iequals(origin, "http://127.0.0.1:" + port) && !iequals(origin, "http://localhost:" + port))
      return false;
  }
  if (needsSameOrigin(target.path)) {
    // Every Sec-Fetch-Site field is checked, so one bad value among several refuses the request; a
    // request without the field passes.
    for (const auto& field : request) {
      if (!iequals(field.name_string(), "Sec-Fetch-Site")) continue;
      std::string_view site = field.value();
      if (!iequals(site, "same-origin") && !iequals(site, "none")) return false;
    }
  }
  return true;
}

}  // namespace

// The checks run in this order, so another user's peer gets 403 even for a malformed target, and a
// foreign Host is refused before any redirect is offered.
Decision guard(const RequestHead& request, const GuardOptions& options) {
  Decision decision;
  // Only the user who started the host may use it.
  if (!options.peerIsOurs) {
    decision.kind = Decision::Kind::forbidden;
    return decision;
  }
  auto target = parseTarget(request.target());
  if (!target) {
    decision.kind = Decision::Kind::badRequest;
    return decision;
  }
  if (!allowed(request, *target, options)) {
    decision.kind = Decision::Kind::forbidden;
    return decision;
  }
  // The raw, still escaped path is compared, so "/a/./b" or "//a" redirects to "/a/b" or "/a" with
  // its escapes kept, and the query is added back unchanged.
  std::string clean = cleanPath(target->rawPath);
  if (clean != target->rawPath) {
    // A browser reads "\" in a location as "/": "/\evil.example/" would lead to another host.
    for (std::size_t at = clean.find('\\'); at != std::string::npos; at = clean.find('\\', at))
      clean.replace(at, 1, "%5C");
    if (!target->query.empty()) {
      clean += '?';
      clean += target->query;
    }
    decision.kind = Decision::Kind::redirect;
    decision.location = std::move(clean);
    return decision;
  }
  decision.path = std::move(target->path);
  decision.query = std::string(target->query);
  return decision;
}

// For example, "/a/../b/" splits into "a", "..", "b", leaves only "b", and keeps the trailing
// slash, giving "/b/". A ".." at the root is dropped, and "" or "//" become "/". The segment views
// point into rooted, which lives until the return.
std::string cleanPath(std::string_view path) {
  std::string rooted = path.empty() || path.front() != '/' ? "/" + std::string(path) : std::string(path);
  std::vector<std::string_view> segments;
  std::string_view rest(rooted);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::string clean;
  for (auto segment : segments) {
    clean += '/';
    clean += segment;
  }
  if (clean.empty()) clean = "/";
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

}  // namespace gs
