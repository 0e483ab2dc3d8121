#include "http.hpp"

namespace gs {

void errorReply(Reply& reply, http::status status, std::string_view message) {
  reply.headers.erase(http::field::content_length);
  reply.headers.set(http::field::content_type, "text/plain; charset=utf-8");
  reply.headers.set("X-Content-Type-Options", "nosniff");
  reply.status = status;
  std::string body(message);
  body += '\n';
  reply.setBody(std::move(body));
}

}  // namespace gs
