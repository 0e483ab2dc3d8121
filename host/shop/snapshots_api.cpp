/*
 * Serves the shop's snapshot endpoints over one shared Snapshots object per data directory. It
 * also decides which snapshot a save batch or a restore part should take, and passes whole
 * replacements on to Snapshots::replace. shopSnapshots checks the path and method, answers GET at
 * once, and for POST returns a SmallBody sink. The sink gathers the body, checks it is a JSON
 * object and then runs the action. Store outcomes become HTTP errors through failureReply, and
 * successful restores answer with the new revision.
 */
#include "shop/snapshots_api.hpp"

#include "json/json_scan.hpp"
#include "json/json_syntax.hpp"
#include "shop/snapshots.hpp"
#include "shop/shop_store.hpp"

namespace gs {
namespace {

constexpr std::size_t kSmallBody = 64 * 1024;

// A small JSON body (a name, a folder), whole in memory.
class SmallBody final : public BodySink {
 public:
  using Use = std::function<void(std::string_view body, Reply& reply)>;
  explicit SmallBody(Use use) : use_(std::move(use)) {}
  bool write(std::string_view piece) override {
    // The size is checked before appending, so text_ never passes 64 KiB. For example, with 65,000
    // bytes held, a 600-byte piece makes write return false and keeps nothing of that piece.
    if (text_.size() + piece.size() > kSmallBody) return false;
    text_.append(piece);
    return true;
  }
  void refused(Reply& reply) override { errorReply(reply, http::status::payload_too_large, "body too large"); }
  void finish(Reply& reply) override {
    // Valid JSON that is not an object, such as an array or a number, is answered 400 before use_
    // runs, so the actions only ever look up members of an object.
    if (!isValidJson(text_) || !json::isObject(json::trim(text_))) return errorReply(reply, http::status::bad_request, "invalid json");
    use_(json::trim(text_), reply);
  }

 private:
  Use use_;
  std::string text_;
};

void jsonReply(Reply& reply, std::string body) {
  reply.status = http::status::ok;
  reply.headers.set(http::field::content_type, "application/json");
  reply.setBody(std::move(body));
}

void failureReply(Reply& reply, const store::Outcome& out) {
  switch (out.status) {
    case store::Status::malformed: return errorReply(reply, http::status::bad_request, out.message);
    case store::Status::notFound: return errorReply(reply, http::status::not_found, out.message);
    case store::Status::full: return errorReply(reply, http::status::insufficient_storage, out.message);
    // Any status other than malformed, notFound or full becomes a 500, carrying the outcome's own
    // message.
    default: return errorReply(reply, http::status::internal_server_error, out.message);
  }
}

void restored(Reply& reply, const store::Outcome& out) {
  if (out.status != store::Status::ok) return failureReply(reply, out);
  // The revision goes in both the header and the body, so a client can read it from either.
  reply.headers.set("X-Shop-Revision", std::to_string(out.revision));
  jsonReply(reply, R"({"ok":true,"revision":)" + std::to_string(out.revision) + "}");
}

std::string listing(snapshots::Snapshots& snaps) {
  std::string out = R"({"snapshots":[)";
  bool first = true;
  for (const auto& s : snaps.list()) {
    if (!first) out += ',';
    first = false;
    out += R"({"name":)" + json::quote(s.name) + R"(,"kind":")" + (s.kind == snapshots::Kind::daily ? "daily" : "before") +
           R"(","at":")" + s.at + R"(","bytes":)" + std::to_string(s.bytes) + R"(,"sales":)" +
           (s.sales ? std::to_string(*s.sales) : "null") + "}";
  }
  auto undo = snaps.undoName();
  out += R"(],"undo":)" + (undo ? json::quote(*undo) : "null");
  auto failure = snaps.lastFailure();
  out += R"(,"failure":)" +
         (failure ? R"({"at":")" + failure->at + R"(","message":)" + json::quote(failure->message) + "}" : "null");
  return out + "}";
}

// A missing member or one that is not a string gives nullopt, which each caller answers with a
// 400.
std::optional<std::string> textMember(std::string_view object, std::string_view name) {
  auto value = json::member(object, name);
  if (!value || !json::isString(*value)) return std::nullopt;
  return json::decodeString(*value);
}

}  // namespace

std::unique_ptr<BodySink> shopSnapshots(const Request& request, Reply& reply, const platform::Path& dir) {
  const std::string_view method = request.head.method_string();
  auto snaps = snapshots::snapshotsOf(dir);
  if (request.path == "/api/snapshots") {
    if (method != "GET") {
      errorReply(reply, http::status::method_not_allowed, "method not allowed");
      return nullptr;
    }
    jsonReply(reply, listing(*snaps));
    return nullptr;
  }
  // The action is the text after the prefix: "/api/snapshots/undo" gives "undo", while
  // "/api/snapshots/undo/x" matches none of the three and gets a 404.
  const std::string_view action = request.path.substr(std::string_view("/api/snapshots/").size());
  if (action != "restore" && action != "undo" && action != "copy") {
    errorReply(reply, http::status::not_found, "404 page not found");
    return nullptr;
  }
  if (method != "POST") {
    errorReply(reply, http::status::method_not_allowed, "method not allowed");
    return nullptr;
  }
  // The action is copied into a string because the view points into the request's path. The action
  // runs later, when the sink finishes.
  return std::make_unique<SmallBody>([snaps, dir, action = std::string(action)](std::string_view body, Reply& r) {
    if (action == "copy") {
      auto folder = textMember(body, "folder");
      if (!folder) return errorReply(r, http::status::bad_request, "folder is not a text");
      std::string copied;
      auto out = snaps->copyLatest(*folder, copied);
      if (out.status != store::Status::ok) return failureReply(r, out);
      return jsonReply(r, R"({"ok":true,"path":)" + json::quote(copied) + "}");
    }
    // Copying works from the snapshot files alone. Restore and undo open the shop's store for this
    // request and answer 500 with its error when it cannot be opened.
    std::string error;
    auto s = shopStore(dir, error);
    if (!s) return errorReply(r, http::status::internal_server_error, error);
    if (action == "undo") return restored(r, snaps->undo(*s));
    auto name = textMember(body, "name");
    if (!name) return errorReply(r, http::status::bad_request, "name is not a text");
    restored(r, snaps->restore(*s, *name));
  });
}

namespace {

// Whether a batch changes a record or a member: one that carries only the kept figures (the
// recount a page writes after a load or a restore) changes nothing a snapshot would keep, so it is
// not the day's first save.
bool changesRecords(std::string_view batch) {
  // A batch like {"put":[],"remove":null} changes nothing, but {"put":[{...}]} does. Members that
  // are absent are skipped.
  for (const char* name : {"put", "remove", "members"}) {
    auto value = json::member(batch, name);
    if (!value) continue;
    std::string_view v = json::trim(*value);
    if (v != "[]" && v != "{}" && v != "null") return true;
  }
  return false;
}

}  // namespace

store::Outcome snapshotBeforeChanges(store::Store& store, const platform::Path& dir, const store::ChangesText& batch) {
  if (batch.object) {
    if (batch.part && batch.restore) {
      // Only part 0 of a restore takes the undo snapshot. Later parts return ok at the present
      // revision, so one restore keeps a single undo.
      if (json::unsignedInteger(*batch.part) == 0u) return snapshots::snapshotsOf(dir)->before(store);
      return store::Outcome{store::Status::ok, store.revision()};
    }
    if (!changesRecords(batch.text)) return store::Outcome{store::Status::ok, store.revision()};
  }
  // The daily snapshot's outcome is dropped, so the save always gets ok at the store's present
  // revision.
  snapshots::snapshotsOf(dir)->daily(store);
  return store::Outcome{store::Status::ok, store.revision()};
}

store::Outcome replaceKeepingUndo(store::Store& store, const platform::Path& dir, store::Pieces& document,
                                  std::optional<std::uint64_t> base, store::Outcome& kept) {
  return snapshots::snapshotsOf(dir)->replace(store, document, base, kept);
}

}  // namespace gs
