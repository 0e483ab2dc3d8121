#include "routes.hpp"

#include "assets.hpp"
#include "documents.hpp"

namespace gs {
namespace {

std::unique_ptr<BodySink> heartbeat(const Request&, Reply& reply) {
  reply.headers.set(http::field::content_type, "application/json");
  reply.setStaticBody(kOkBody);
  return nullptr;
}

std::unique_ptr<BodySink> asset(const Request& request, Reply& reply) {
  serveAsset(reply, request.path);
  return nullptr;
}

}  // namespace

std::vector<Route> routes() {
  return {
      {"/api/state", false, [](const Request& r, Reply& reply) { return jsonFile(r, reply, "state.json"); }},
      {"/api/account", false, [](const Request& r, Reply& reply) { return jsonFile(r, reply, "account.json"); }},
      {"/api/heartbeat", false, heartbeat},
      {"/", true, asset},
  };
}

}  // namespace gs
