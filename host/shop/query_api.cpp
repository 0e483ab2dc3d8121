/*
 * Receives a list's question piece by piece, keeping at most 1 MiB and feeding each piece to a
 * JSON syntax checker as it arrives, so a body that is too large or malformed stops early. At the
 * end it opens the shop's store for the folder, answers the question and turns the outcome into an
 * HTTP reply. shopQuery makes one sink per POST and turns away other methods itself.
 */
#include "shop/query_api.hpp"

#include "json/json_syntax.hpp"
#include "shop/query.hpp"
#include "shop/shop_store.hpp"

#include <string>

namespace gs {
namespace {

// A question is small: the words, the filters, at most the ids of the products of a category.
constexpr std::size_t kQueryBytes = 1 << 20;

class QuerySink final : public BodySink {
 public:
  explicit QuerySink(platform::Path dir) : dir_(std::move(dir)) {}

  bool write(std::string_view piece) override {
    // The size is checked before appending, so body_ never passes kQueryBytes, and tooLarge_ lets
    // refused tell this cause apart from a syntax fault.
    if (body_.size() + piece.size() > kQueryBytes) {
      tooLarge_ = true;
      return false;
    }
    if (!syntax_.feed(piece)) return false;
    body_.append(piece);
    return true;
  }

  void refused(Reply& reply) override {
    if (tooLarge_) errorReply(reply, http::status::payload_too_large, "a query is at most 1 MiB");
    else errorReply(reply, http::status::bad_request, "invalid json");
  }

  void finish(Reply& reply) override {
    if (!syntax_.finish()) return errorReply(reply, http::status::bad_request, "invalid json");
    std::string error;
    auto store = shopStore(dir_, error);
    if (!store) return errorReply(reply, http::status::internal_server_error, error);
    store::Outcome out = shop::answerQuery(*store, body_);
    switch (out.status) {
      case store::Status::ok:
        reply.status = http::status::ok;
        reply.headers.set("X-Shop-Revision", std::to_string(out.revision));
        reply.headers.set(http::field::content_type, "application/json");
        reply.setBody(std::move(out.body));
        return;
      case store::Status::malformed: return errorReply(reply, http::status::bad_request, out.message);
      case store::Status::full: return errorReply(reply, http::status::insufficient_storage, out.message);
      // Any other status, failed among them, becomes 500 with the outcome's message.
      default: return errorReply(reply, http::status::internal_server_error, out.message);
    }
  }

 private:
  platform::Path dir_;
  std::string body_;
  JsonSyntax syntax_;
  bool tooLarge_ = false;
};

}  // namespace

std::unique_ptr<BodySink> shopQuery(const Request& request, Reply& reply, const platform::Path& dir) {
  if (request.head.method_string() != "POST") {
    errorReply(reply, http::status::method_not_allowed, "method not allowed");
    return nullptr;
  }
  return std::make_unique<QuerySink>(dir);
}

}  // namespace gs
