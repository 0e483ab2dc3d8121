#include "documents.hpp"

#include "json/json_syntax.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace gs {
namespace {

// How much of a document a GET reads and sends at a time.
constexpr std::size_t kReadPieceBytes = 64 * 1024;

// Renames of one document happen one at a time, so the order of two replacements that end
// together is the order of their renames. Different documents are independent.
std::mutex& renameLock(std::string_view fileName) {
  static std::mutex guard;
  static std::map<std::string, std::mutex, std::less<>> locks;
  std::lock_guard<std::mutex> hold(guard);
  auto it = locks.find(fileName);
  if (it == locks.end()) it = locks.try_emplace(std::string(fileName)).first;
  return it->second;
}

// Each replacement writes a temporary file of its own; the first POST of a document in this
// run removes those that an earlier run left behind when it ended mid-write.
void removeLeftoversOnce(const platform::Path& file) {
  static std::mutex guard;
  static std::set<platform::Path> done;
  std::lock_guard<std::mutex> hold(guard);
  if (done.insert(file).second) platform::removeLeftoverReplacements(file);
}

void getDocument(Reply& reply, const platform::Path& file) {
  auto reading = std::make_shared<platform::FileReading>();
  std::error_code ec;
  switch (reading->open(file, ec)) {
    case platform::ReadStatus::notFound:
      reply.headers.set(http::field::content_type, "application/json");
      reply.setStaticBody("null");
      return;
    case platform::ReadStatus::failed:
      errorReply(reply, http::status::internal_server_error, platform::fileErrorText("read", file, ec));
      return;
    case platform::ReadStatus::ok:
      break;
  }
  // The first piece is read now, so a file that cannot be read (a folder) still gets its 500.
  std::string first;
  if (!reading->read(first, kReadPieceBytes, ec)) {
    errorReply(reply, http::status::internal_server_error, platform::fileErrorText("read", file, ec));
    return;
  }
  reply.headers.set(http::field::content_type, "application/json; charset=utf-8");
  // The length announced is the size at opening; a file that changes size meanwhile (it cannot
  // through this host, whose writers rename a new file over it) ends the reply cut.
  reply.setStreamBody(
      [reading, first = std::move(first), file](std::string& piece) mutable {
        if (!first.empty()) {
          piece = std::move(first);
          first.clear();
          return true;
        }
        std::error_code e;
        auto n = reading->read(piece, kReadPieceBytes, e);
        if (!n) throw std::system_error(e);
        return *n > 0;
      },
      reading->size());
}

// Takes a POSTed body piece by piece: the JSON test reads it while it goes into the temporary
// file of the replacement, which is put in place only when the whole body passed.
class DocumentSink final : public BodySink {
 public:
  explicit DocumentSink(platform::Path file) : file_(std::move(file)) {}

  bool open() { return replacement_.open(file_, 0600, error_); }
  // A full disk is 507, as on every endpoint, so the page can name the cause.
  void failed(Reply& reply) const {
    errorReply(reply, platform::isDiskFull(error_) ? http::status::insufficient_storage
                                                   : http::status::internal_server_error,
               platform::fileErrorText("write", file_, error_));
  }

  bool write(std::string_view piece) override {
    if (!syntax_.feed(piece)) {
      invalid_ = true;
      return false;
    }
    return replacement_.write(piece, error_);
  }

  void refused(Reply& reply) override {
    replacement_.discard();
    if (invalid_) errorReply(reply, http::status::bad_request, "invalid json");
    else failed(reply);
  }

  void finish(Reply& reply) override {
    if (!syntax_.finish()) {
      replacement_.discard();
      errorReply(reply, http::status::bad_request, "invalid json");
      return;
    }
    bool committed;
    {
      std::lock_guard<std::mutex> hold(renameLock(file_.filename().string()));
      committed = replacement_.commit(error_);
    }
    if (!committed) {
      failed(reply);
      return;
    }
    reply.headers.set(http::field::content_type, "application/json");
    reply.setStaticBody(kOkBody);
  }

  void abort() noexcept override { replacement_.discard(); }

 private:
  platform::Path file_;
  platform::FileReplacement replacement_;
  JsonSyntax syntax_;
  std::error_code error_;
  bool invalid_ = false;
};

}  // namespace

std::unique_ptr<BodySink> jsonFile(const Request& request, Reply& reply, const platform::Path& file) {
  std::string_view method = request.head.method_string();
  if (method == "GET") {
    getDocument(reply, file);
    return nullptr;
  }
  if (method != "POST") {
    errorReply(reply, http::status::method_not_allowed, "method not allowed");
    return nullptr;
  }
  removeLeftoversOnce(file);
  auto sink = std::make_unique<DocumentSink>(file);
  if (!sink->open()) {
    sink->failed(reply);
    return nullptr;
  }
  return sink;
}

}  // namespace gs
