#include "routes.hpp"

#include "assets.hpp"
#include "documents.hpp"
#include "shop_api.hpp"

namespace gs {
namespace {

std::unique_ptr<BodySink> asset(const Request& request, Reply& reply) {
  serveAsset(reply, request.path);
  return nullptr;
}

}  // namespace

std::vector<Route> routes() {
  return {
      {"/api/state", false, shopState},
      {"/api/changes", false, shopChanges},
      {"/api/pictures", false, shopPictures},
      {"/api/pictures/", true, shopPictures},
      {"/api/storage", false, shopStorage},
      {"/api/account", false, [](const Request& r, Reply& reply) { return jsonFile(r, reply, "account.json"); }},
      {"/api/heartbeat", false, heartbeat},
      {"/", true, asset},
  };
}

}  // namespace gs
