// The endpoints of the shop's snapshots (shop/snapshots.hpp), and the two moments the shop's
// endpoints take one: before a save (the day's first) and before a whole replacement.
#pragma once

#include "http.hpp"
#include "shop/batch_wire.hpp"
#include "shop/store.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace gs {

// GET /api/snapshots: {"snapshots":[{"name","kind":"daily"|"before","at","bytes","sales"}...]
// newest first, "undo": the name that undoes the last restore or null, "failure": the last
// snapshot that failed ({"at","message"}) or null}.
// POST /api/snapshots/restore {"name"}: that snapshot becomes the shop (the present state kept
// as the undo); POST /api/snapshots/undo: the undo snapshot becomes the shop. Both answer
// {"ok":true,"revision":N} with X-Shop-Revision.
// POST /api/snapshots/copy {"folder"}: the newest snapshot copied into that folder, answered
// {"ok":true,"path":...}; a folder that cannot take it is refused (400) with the reason in Bengali.
std::unique_ptr<BodySink> shopSnapshots(const Request& request, Reply& reply, const platform::Path& dir);

// Before a change batch or a restore part (the request's text, read): the day's first save
// takes the daily snapshot (its failure is reported, the save goes on); the first part of a
// restore takes the snapshot of the state it replaces. Not ok when that snapshot failed: the
// replacement must then not go on.
store::Outcome snapshotBeforeChanges(store::Store& store, const platform::Path& dir, const store::ChangesText& batch);

// A whole replacement (POST /api/state) with the state it replaces kept as the undo (see
// Snapshots::replace): `kept` not ok when that snapshot failed, and then nothing is replaced.
store::Outcome replaceKeepingUndo(store::Store& store, const platform::Path& dir, store::Pieces& document,
                                  std::optional<std::uint64_t> base, store::Outcome& kept);

}  // namespace gs
