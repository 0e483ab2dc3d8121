// The shop's endpoints over the store: the whole document, change batches, restores in parts,
// the changes since a revision, pictures, storage figures and the keep-alive's revision.
// Each handler reads what body it needs through the server's BodyReader and fills the reply;
// store failures become plain-text error replies, conflicts a JSON 409.
#pragma once

#include "http.hpp"
#include "store.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace gs {

// The store of the current data directory, opened (and, on a first start, importing
// state.json) on first use; opened again when the data directory or its database file went
// away. nullptr with `error` set when it cannot be opened.
std::shared_ptr<store::Store> shopStore(std::string& error);

// /api/state: GET the whole document, POST a whole replacement (optional X-Shop-Base).
void shopState(Reply& reply, const RequestHead& request, BodyReader& body);
// /api/changes: POST a change batch or a restore part; GET ?since=N.
void shopChanges(Reply& reply, const RequestHead& request, std::string_view query, BodyReader& body);
// /api/pictures (POST the bytes) and /api/pictures/<hex> (GET).
void shopPictures(Reply& reply, const RequestHead& request, std::string_view path, BodyReader& body);
// /api/storage: the database's size and the free space of its disk.
void shopStorage(Reply& reply, const RequestHead& request);
// /api/heartbeat: {"ok":true,"revision":N}.
void heartbeat(Reply& reply);

}  // namespace gs
