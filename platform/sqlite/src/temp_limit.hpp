#pragma once
// A cap on the temporary files of one connection: SQLite spills sorts,
// temporary tables and indexes and statement journals to files of its own,
// and a query over a damaged file (a b-tree whose pages repeat without end)
// feeds a sort for ever. The connection is opened through a file system
// layer of its own that passes the database, its journal and its log
// through untouched and counts what the temporary files hold; a write past
// the cap fails as a full disk would, with the caller's text.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace plx::platform::sqlite::detail {

class TempLimitLayer {
 public:
  // Registers a layer over SQLite's default one; nothing when that fails.
  static std::unique_ptr<TempLimitLayer> make(std::int64_t bytes, std::string refusal);
  // Unregisters the layer. Only once no connection uses it any more.
  ~TempLimitLayer();
  TempLimitLayer(const TempLimitLayer&) = delete;
  TempLimitLayer& operator=(const TempLimitLayer&) = delete;

  [[nodiscard]] const char* name() const { return name_.c_str(); }
  // The caller's text when the connection's last failure was a write past the cap.
  static std::optional<std::string> refusal_of(sqlite3* db, int rc);

  // What the layer's files see; public for the C callbacks only.
  struct State {
    sqlite3_vfs vfs{};
    sqlite3_vfs* base = nullptr;
    std::int64_t limit = 0;
    std::atomic<std::int64_t> held{0};
    std::atomic<bool> refused{false};
    std::string refusal;
  };

 private:
  TempLimitLayer() = default;
  std::string name_;
  State state_;
};

}  // namespace plx::platform::sqlite::detail
