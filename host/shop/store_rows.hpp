// The shop store's rows, shared by its files (store.cpp and the files under host/shop/ that
// implement parts of the Store): the shop row, members and records, the batch parts. Internal.
#pragma once

#include "shop/sql.hpp"
#include "store.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gs::store {

enum Form : int64_t { kNothing = 0, kText = 1, kRows = 2 };

struct Shop {
  int64_t revision = 0, replaced = 0, form = kNothing, stagePart = 0;
  std::optional<std::string> stage;
};

Shop readShop(sqlite3* db);
void writeShop(sqlite3* db, const Shop& s);

// The string id of a record: an object's last member "id" when it is a string.
std::optional<std::string> recordId(std::string_view element);

// The parts of a change batch, as slices of its text.
struct Put {
  std::string list;
  std::string id;
  std::string_view record;
};
struct Remove {
  std::string list;
  std::string id;
};
struct Member {
  std::string name;
  std::string_view raw, value;
};

// "field[i]", a batch item's place in an error message.
std::string where(const char* field, std::size_t i);
std::vector<Put> parsePuts(std::string_view batch, bool needId);
std::vector<Member> parseMembers(std::string_view batch);

// A list member for `name` in the live or staged shop: the existing one, or a new empty list.
int64_t listMember(sqlite3* db, bool staged, const std::string& name, int64_t rev, const std::string& at);
// Sets member `m` (replacing the last of its name, or appended), in the live or staged shop.
void setMember(sqlite3* db, bool staged, const Member& m, int64_t rev);

// Checkpoints the whole journal into the database and cuts it to nothing.
void truncateJournal(sqlite3* db);
// Gives many free pages back to the disk, and the page cache back to the heap.
void reclaim(sqlite3* db);

std::string okBody(int64_t revision);

// One part of a restore (store_restore.cpp).
Outcome applyRestore(sqlite3* db, std::string_view batch, std::string_view token, Store::Stage& stage,
                     const platform::Path& dir);

}  // namespace gs::store
