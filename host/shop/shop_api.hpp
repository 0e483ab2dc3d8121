// The shop's endpoints over the store: the whole document, change batches, restores in parts,
// the changes since a revision, pictures, storage figures and the keep-alive's revision.
// Each is a route handler: it answers at once from the head, or returns the sink that takes the
// body and answers when the whole body has arrived. Store failures become plain-text error
// replies, conflicts a JSON 409.
#pragma once

#include "http.hpp"
#include "platform/platform.hpp"

#include <memory>
#include <string>

namespace gs {

// Readies the shop in the data directory `dir` at start, before serving: the folder made private,
// the spools of an earlier run removed, the store opened; then the store's background care runs on
// a thread of its own (a restore staged with no part for 10 minutes dropped, unnamed pictures
// removed).
void openShop(const platform::Path& dir);

// Each endpoint works in the data directory `dir` that its route gives it for the request.

// Every success carries the shop's revision after it in the header X-Shop-Revision.
// /api/state: GET the whole document (?since=YYYY-MM-DD&dated=a,b: the lists named in dated hold
// only their records of that day on and those without a text date; X-Shop-Since tells the day
// applied), POST a whole replacement (optional X-Shop-Base), answered
// {"ok":true}.
std::unique_ptr<BodySink> shopState(const Request& request, Reply& reply, const platform::Path& dir);
// /api/changes: POST a change batch or a restore part; GET ?since=N.
std::unique_ptr<BodySink> shopChanges(const Request& request, Reply& reply, const platform::Path& dir);
// /api/figures: GET the kept figures {"revision":R,"at":A,"figures":[[key,value],...]}.
std::unique_ptr<BodySink> shopFigures(const Request& request, Reply& reply, const platform::Path& dir);
// /api/pictures (POST the bytes) and /api/pictures/<hex> (GET).
std::unique_ptr<BodySink> shopPictures(const Request& request, Reply& reply, const platform::Path& dir);
// /api/storage: the database's size and the free space of its disk.
std::unique_ptr<BodySink> shopStorage(const Request& request, Reply& reply, const platform::Path& dir);
// /api/heartbeat: {"ok":true} (11 bytes) whatever the method.
std::unique_ptr<BodySink> heartbeat(const Request& request, Reply& reply, const platform::Path& dir);

}  // namespace gs
