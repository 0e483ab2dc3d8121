/*
 * Builds the host's route table, where each row pairs a path, a prefix flag and a handler.
 * Handlers that work in the data directory are wrapped so that each request gets it from
 * `dataDir`.
 */
#include "routes.hpp"

#include "assets.hpp"
#include "documents.hpp"
#include "shop/query_api.hpp"
#include "shop/snapshots_api.hpp"
#include "shop/shop_api.hpp"

namespace gs {
namespace {

// Returns no body sink, so the reply is built from the head alone, and any body the request
// announced is left unread.
std::unique_ptr<BodySink> asset(const Request& request, Reply& reply) {
  serveAsset(reply, request.path);
  return nullptr;
}

using InDataDir = std::unique_ptr<BodySink> (*)(const Request&, Reply&, const platform::Path&);

}  // namespace

std::vector<Route> routes(DataDirectory dataDir) {
  // Every request asks for the data directory anew, so one deleted while the host runs is
  // created again.
  auto inDataDir = [dataDir](InDataDir handler) {
    return [dataDir, handler](const Request& r, Reply& reply) { return handler(r, reply, dataDir()); };
  };
  // Exact rows win at once. Among matching prefix rows the longest wins, so "/" only catches paths
  // no other row matches.
  return {
      {"/api/state", false, inDataDir(shopState)},
      {"/api/changes", false, inDataDir(shopChanges)},
      {"/api/figures", false, inDataDir(shopFigures)},
      {"/api/pictures", false, inDataDir(shopPictures)},
      {"/api/pictures/", true, inDataDir(shopPictures)},
      {"/api/storage", false, inDataDir(shopStorage)},
      {"/api/query", false, inDataDir(shopQuery)},
      {"/api/snapshots", false, inDataDir(shopSnapshots)},
      {"/api/snapshots/", true, inDataDir(shopSnapshots)},
      {"/api/account", false,
       [dataDir](const Request& r, Reply& reply) { return jsonFile(r, reply, dataDir() / "account.json"); }},
      {"/api/heartbeat", false, inDataDir(heartbeat)},
      {"/", true, asset},
  };
}

}  // namespace gs
