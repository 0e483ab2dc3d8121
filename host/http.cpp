/*
 * Builds the shared plain-text error reply and picks the route row for a path.
 */
#include "http.hpp"

namespace gs {

void errorReply(Reply& reply, http::status status, std::string_view message) {
  // Removed so that a length set earlier does not carry over to the new body.
  reply.headers.erase(http::field::content_length);
  reply.headers.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.headers.set("X-Content-Type-Options", "nosniff");
  reply.status = status;
  std::string body(message);
  body += '\n';
  reply.setBody(std::move(body));
}

const Route* findRoute(const std::vector<Route>& table, std::string_view path) {
  const Route* best = nullptr;
  for (const auto& row : table) {
    // An equal row returns at once. Among prefix rows the longest wins: for "/api/x", "/api/"
    // beats "/". On a tie, the earlier row is kept.
    if (row.prefix ? path.substr(0, row.path.size()) == row.path : path == row.path) {
      if (!row.prefix) return &row;
      if (!best || row.path.size() > best->path.size()) best = &row;
    }
  }
  return best;
}

}  // namespace gs
