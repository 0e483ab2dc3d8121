// The data directory, the same on every system: only its base differs (appDataBase).
#include "platform/platform.hpp"

namespace gs::platform {

Path dataDir() {
  Path dir = (appDataBase() / "RavikSoft" / "GarmentsShop").lexically_normal();
  createFolders(dir);
  return dir;
}

}  // namespace gs::platform
