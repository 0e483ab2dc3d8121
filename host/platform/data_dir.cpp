// The data directory, the same on every system: only its base differs (appDataBase).
#include "platform/platform.hpp"

namespace gs::platform {

Path dataDirUnder(const Path& base) {
  Path dir = (base / "RavikSoft" / "GarmentsShop").lexically_normal();
  createFolders(dir);
  return dir;
}

Path dataDir() { return dataDirUnder(appDataBase()); }

}  // namespace gs::platform
