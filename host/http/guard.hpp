// The request guard: what the server does with a request head before any handler sees it. One
// pure function of the head and a few facts about the connection, so every rule (peer user,
// target form, Host, Origin, Sec-Fetch-Site, clean-path redirect) can be read and tested alone.
#pragma once

#include "http.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace gs {

struct GuardOptions {
  // The port that Host and Origin must name: the listener's own port.
  std::uint16_t port = 0;
  // Whether the peer of the connection runs as our user (or no check is asked for).
  bool peerIsOurs = true;
};

struct Decision {
  enum class Kind {
    pass,        // to the route table, with `path` and `query`
    badRequest,  // 400: a target that is no path, or a bad percent escape
    forbidden,   // 403: another user's program, another site or another host name
    redirect,    // 301 to `location`: the target in its clean form
  };
  Kind kind = Kind::pass;
  std::string path;      // pass: the decoded path
  std::string query;     // pass: the raw query text after '?', "" when none
  std::string location;  // redirect: where to
};

Decision guard(const RequestHead& request, const GuardOptions& options);

// The path in clean form: rooted, no empty, "." or ".." segment; a trailing slash is kept.
std::string cleanPath(std::string_view path);

}  // namespace gs
