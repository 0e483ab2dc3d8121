#include "shop/shop_store.hpp"

#include <chrono>
#include <mutex>

namespace gs {

std::shared_ptr<store::Store> shopStore(const platform::Path& dir, std::string& error) {
  static std::mutex lock;
  static std::shared_ptr<store::Store> current;
  static std::chrono::steady_clock::time_point opened;
  std::lock_guard<std::mutex> hold(lock);
  const auto now = std::chrono::steady_clock::now();
  if (current && (current->dir() != dir || !platform::exists(current->databaseFile()))) current.reset();
  if (current && current->readOnly() && now - opened > std::chrono::seconds(5)) {
    // Room on the disk again, or the folder writable again: changes are taken from then on.
    opened = now;
    std::string ignored;
    if (auto fresh = store::Store::open(dir, ignored); fresh && !fresh->readOnly()) current = std::move(fresh);
  }
  if (!current) {
    current = store::Store::open(dir, error);
    opened = now;
  }
  return current;
}

}  // namespace gs
