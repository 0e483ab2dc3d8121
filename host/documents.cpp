#include "documents.hpp"

#include "json_syntax.hpp"

#include <map>
#include <mutex>
#include <string>

namespace gs {
namespace {

// One writer at a time per document. Different documents are written independently.
std::mutex& writerLock(std::string_view fileName) {
  static std::mutex guard;
  static std::map<std::string, std::mutex, std::less<>> locks;
  std::lock_guard<std::mutex> hold(guard);
  auto it = locks.find(fileName);
  if (it == locks.end()) it = locks.try_emplace(std::string(fileName)).first;
  return it->second;
}

void getDocument(Reply& reply, const platform::Path& file) {
  std::string bytes;
  std::error_code ec;
  switch (platform::readWholeFile(file, bytes, ec)) {
    case platform::ReadStatus::notFound:
      reply.headers.set(http::field::content_type, "application/json");
      reply.setBody("null");
      return;
    case platform::ReadStatus::failed:
      errorReply(reply, http::status::internal_server_error, platform::fileErrorText("read", file, ec));
      return;
    case platform::ReadStatus::ok:
      reply.headers.set(http::field::content_type, "application/json; charset=utf-8");
      reply.setBody(std::move(bytes));
      return;
  }
}

void postDocument(Reply& reply, BodyReader& body, const platform::Path& file) {
  std::string bytes;
  std::string readError;
  if (!body.readUpTo(kMaxDocumentBytes, bytes, readError)) {
    errorReply(reply, http::status::bad_request, readError);
    return;
  }
  if (!isValidJson(bytes)) {
    errorReply(reply, http::status::bad_request, "invalid json");
    return;
  }
  std::error_code ec;
  bool written;
  {
    std::lock_guard<std::mutex> hold(writerLock(file.filename().string()));
    written = platform::replaceFileDurably(file, bytes, ec);
  }
  if (!written) {
    errorReply(reply, http::status::internal_server_error, platform::fileErrorText("write", file, ec));
    return;
  }
  reply.headers.set(http::field::content_type, "application/json");
  reply.setBody(std::string(kOkBody));
}

}  // namespace

platform::Path dataDir() {
  platform::Path dir = (platform::appDataBase() / "RavikSoft" / "GarmentsShop").lexically_normal();
  platform::createFolders(dir);
  return dir;
}

void jsonFile(Reply& reply, const RequestHead& request, BodyReader& body, std::string_view fileName) {
  std::string_view method = request.method_string();
  if (method == "GET") {
    getDocument(reply, dataDir() / fileName);
  } else if (method == "POST") {
    postDocument(reply, body, dataDir() / fileName);
  } else {
    errorReply(reply, http::status::method_not_allowed, "method not allowed");
  }
}

}  // namespace gs
