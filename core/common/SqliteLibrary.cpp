#include "common/SqliteLibrary.h"

#include <sqlite3.h>

#include <mutex>

namespace tessaly::SqliteLibrary {

void prepare() {
  static std::once_flag once;
  // SQLITE_MISUSE when SQLite was set up already: it then keeps its counts.
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace tessaly::SqliteLibrary
