/*
 * Turns HTTP requests on the shop's paths into calls on one shared store and fills each reply.
 * Writes read the whole body through readBody, check it (JSON, or a picture type), then call
 * replace, apply or putPicture; outcomeReply maps the returned Outcome to a status. Reads
 * (document, changes) drain a store Reader into one body string, after their headers are set, so
 * an exception while draining turns the reply into a 500. Every handler reaches the store through
 * shopStore, which keeps one store behind a mutex and opens it again when the data directory
 * changes or its database file disappears.
 */
#include "shop_api.hpp"

#include "documents.hpp"
#include "json_syntax.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace gs {
namespace {

constexpr std::string_view kJson = "application/json";
// Bodies announced over this size (or sent chunked) are read one at a time, so the host never
// holds more than one whole document in memory whatever the number of clients.
constexpr std::uint64_t kLargeBody = 1 << 20;

// A function-local static, so every request in the process shares the one gate, built on first
// use.
std::mutex& largeBodyGate() {
  static std::mutex gate;
  return gate;
}

// ASCII lowercasing; each char goes through unsigned char so a byte above 127 never reaches
// tolower as a negative value.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

void jsonReply(Reply& reply, http::status status, std::string body) {
  reply.status = status;
  reply.headers.set(http::field::content_type, kJson);
  reply.setBody(std::move(body));
}

// ok and conflict carry the store's JSON body; malformed gives 400, full gives 507, and every
// other status (failed included) gives 500 with the store's plain-text message.
void outcomeReply(Reply& reply, const store::Outcome& out) {
  switch (out.status) {
    case store::Status::ok: jsonReply(reply, http::status::ok, out.body); return;
    case store::Status::conflict: jsonReply(reply, http::status::conflict, out.body); return;
    case store::Status::malformed: errorReply(reply, http::status::bad_request, out.message); return;
    case store::Status::full: errorReply(reply, http::status::insufficient_storage, out.message); return;
    default: errorReply(reply, http::status::internal_server_error, out.message); return;
  }
}

bool methodIs(const RequestHead& request, std::string_view method) { return request.method_string() == method; }

void notAllowed(Reply& reply) { errorReply(reply, http::status::method_not_allowed, "method not allowed"); }

// Reads a whole request body (at most the per-request limit); false with the reply filled.
bool readBody(Reply& reply, const RequestHead& request, BodyReader& body, std::string& bytes) {
  // Deferred: only large bodies take the gate, and it is released when readBody returns, once the
  // body is held in `bytes`.
  std::unique_lock<std::mutex> gate(largeBodyGate(), std::defer_lock);
  auto length = request.find(http::field::content_length);
  // No Content-Length (a chunked body), more than 7 characters (10,000,000 or more even if all
  // digits), or a value above 1,048,576 counts as large. The leading "0" makes an empty or
  // non-numeric value parse as 0 instead of throwing.
  bool large = length == request.end() || length->value().size() > 7 ||
               std::stoull("0" + std::string(length->value())) > kLargeBody;
  if (large) gate.lock();
  std::string error;
  // The limit is kMaxDocumentBytes whatever the announced length; the reader's error text becomes
  // the 400's message.
  if (!body.readUpTo(kMaxDocumentBytes, bytes, error)) {
    errorReply(reply, http::status::bad_request, error);
    return false;
  }
  return true;
}

// The store or a 500 naming why it cannot be opened.
std::shared_ptr<store::Store> storeOrReply(Reply& reply) {
  std::string error;
  auto s = shopStore(error);
  if (!s) errorReply(reply, http::status::internal_server_error, error);
  return s;
}

// Readers append to `piece`, so it is cleared after each one is added; without that, every earlier
// piece would be sent again.
void sendReader(Reply& reply, store::Reader& reader) {
  std::string all, piece;
  while (reader.next(piece)) all += piece, piece.clear();
  reply.setBody(std::move(all));
}

void getDocument(Reply& reply) {
  auto s = storeOrReply(reply);
  if (!s) return;
  std::uint64_t revision = 0;
  std::string error;
  // `revision` is filled from the same snapshot the reader will stream, so the header always
  // matches the body.
  auto reader = s->document(revision, error);
  if (!reader) return errorReply(reply, http::status::internal_server_error, error);
  try {
    // Nothing stored answers "null" as it always did: without a charset.
    reply.headers.set(http::field::content_type, revision == 0 ? "application/json" : "application/json; charset=utf-8");
    reply.headers.set("X-Shop-Revision", std::to_string(revision));
    sendReader(reply, *reader);
  } catch (const std::exception& e) {
    errorReply(reply, http::status::internal_server_error, e.what());
  }
}

void postDocument(Reply& reply, const RequestHead& request, BodyReader& body) {
  std::optional<std::uint64_t> base;
  // The header is checked before the body is read, so a bad base fails without reading or gating
  // the body. Without the header, `base` stays empty and the store replaces unconditionally.
  if (auto field = request.find("X-Shop-Base"); field != request.end()) {
    std::string_view v = field->value();
    // At most 18 digits keeps stoull far from overflow (10^18 is below 2^64).
    if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return errorReply(reply, http::status::bad_request, "X-Shop-Base is not a revision number");
    base = std::stoull(std::string(v));
  }
  std::string bytes;
  if (!readBody(reply, request, body, bytes)) return;
  // The JSON is checked before the store is opened, so invalid input never touches the database.
  if (!isValidJson(bytes)) return errorReply(reply, http::status::bad_request, "invalid json");
  auto s = storeOrReply(reply);
  if (!s) return;
  outcomeReply(reply, s->replace(bytes, base));
}

// Scans &-separated pairs for the first "since=". Its value must be 1 to 18 ASCII digits:
// "a=1&since=42" gives 42, while "since=" or "since=4x" gives nullopt at once without looking
// further. No percent-decoding is done.
std::optional<std::uint64_t> sinceOf(std::string_view query) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.substr(0, 6) != "since=") continue;
    std::string_view v = pair.substr(6);
    if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoull(std::string(v));
  }
  return std::nullopt;
}

bool isHex64(std::string_view s) {
  // Lowercase only: an address with uppercase hex is not found.
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// dataDir() is read before the lock. A failed open leaves `current` empty, so the next call tries
// again. Handlers hold a shared_ptr, so a store being replaced stays alive until their requests
// end.
std::shared_ptr<store::Store> shopStore(std::string& error) {
  static std::mutex lock;
  static std::shared_ptr<store::Store> current;
  const platform::Path dir = dataDir();
  std::lock_guard<std::mutex> hold(lock);
  // The cached store is dropped when the data directory changed or its database file was deleted
  // underneath it.
  if (current && (current->dir() != dir || !platform::exists(current->databaseFile()))) current.reset();
  if (!current) current = store::Store::open(dir, error);
  return current;
}

void shopState(Reply& reply, const RequestHead& request, BodyReader& body) {
  if (methodIs(request, "GET")) getDocument(reply);
  else if (methodIs(request, "POST")) postDocument(reply, request, body);
  else notAllowed(reply);
}

void shopChanges(Reply& reply, const RequestHead& request, std::string_view query, BodyReader& body) {
  if (methodIs(request, "GET")) {
    // A missing or malformed since is a 400; there is no default.
    auto since = sinceOf(query);
    if (!since) return errorReply(reply, http::status::bad_request, "since is not a revision number");
    auto s = storeOrReply(reply);
    if (!s) return;
    std::string error;
    auto reader = s->changes(*since, error);
    if (!reader) return errorReply(reply, http::status::internal_server_error, error);
    try {
      reply.headers.set(http::field::content_type, kJson);
      sendReader(reply, *reader);
    } catch (const std::exception& e) {
      errorReply(reply, http::status::internal_server_error, e.what());
    }
  } else if (methodIs(request, "POST")) {
    std::string bytes;
    if (!readBody(reply, request, body, bytes)) return;
    if (!isValidJson(bytes)) return errorReply(reply, http::status::bad_request, "invalid json");
    auto s = storeOrReply(reply);
    if (!s) return;
    outcomeReply(reply, s->apply(bytes));
  } else {
    notAllowed(reply);
  }
}

void shopPictures(Reply& reply, const RequestHead& request, std::string_view path, BodyReader& body) {
  constexpr std::string_view kPrefix = "/api/pictures/";
  if (path == "/api/pictures") {
    if (!methodIs(request, "POST")) return notAllowed(reply);
    // The type is lowercased, cut at ';' and stripped of trailing spaces: "Image/PNG ; q=1"
    // becomes "image/png".
    std::string type = lower(request[http::field::content_type]);
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type != "image/png" && type != "image/jpeg" && type != "image/webp" && type != "image/gif")
      return errorReply(reply, http::status::unsupported_media_type, "not a picture type: png, jpeg, webp or gif");
    std::string bytes;
    if (!readBody(reply, request, body, bytes)) return;
    if (bytes.empty()) return errorReply(reply, http::status::bad_request, "empty picture");
    auto s = storeOrReply(reply);
    if (!s) return;
    std::string hash;
    // The store fills `hash` with the SHA-256 of the bytes, which becomes the picture's address.
    auto out = s->putPicture(type, bytes, hash);
    if (out.status != store::Status::ok) return outcomeReply(reply, out);
    return jsonReply(reply, http::status::ok, R"({"url":"/api/pictures/)" + hash + "\"}");
  }
  // Anything after the prefix must be exactly 64 lowercase hex digits. This is checked before the
  // method, so a wrong method on a bad address gets 404 rather than 405.
  std::string_view hash = path.substr(kPrefix.size());
  if (!isHex64(hash)) return errorReply(reply, http::status::not_found, "404 page not found");
  if (!methodIs(request, "GET")) return notAllowed(reply);
  auto s = storeOrReply(reply);
  if (!s) return;
  std::string type, bytes, error;
  switch (s->getPicture(hash, type, bytes, error)) {
    case store::Status::ok:
      reply.headers.set(http::field::content_type, type);
      // An address is the hash of its bytes, so its content never changes and may be cached for a
      // year.
      reply.headers.set(http::field::cache_control, "public, max-age=31536000, immutable");
      reply.headers.set("X-Content-Type-Options", "nosniff");
      reply.setBody(std::move(bytes));
      return;
    case store::Status::notFound: return errorReply(reply, http::status::not_found, "404 page not found");
    default: return errorReply(reply, http::status::internal_server_error, error);
  }
}

void shopStorage(Reply& reply, const RequestHead& request) {
  if (!methodIs(request, "GET")) return notAllowed(reply);
  auto s = storeOrReply(reply);
  if (!s) return;
  std::uint64_t databaseBytes = 0, freeBytes = 0;
  std::string error;
  if (!s->usage(databaseBytes, freeBytes, error)) return errorReply(reply, http::status::internal_server_error, error);
  jsonReply(reply, http::status::ok,
            R"({"databaseBytes":)" + std::to_string(databaseBytes) + R"(,"freeBytes":)" + std::to_string(freeBytes) + "}");
}

void heartbeat(Reply& reply) {
  std::string error;
  // A store that cannot be opened still answers ok, with revision 0; the error text is dropped.
  auto s = shopStore(error);
  jsonReply(reply, http::status::ok, R"({"ok":true,"revision":)" + std::to_string(s ? s->revision() : 0) + "}");
}

}  // namespace gs
