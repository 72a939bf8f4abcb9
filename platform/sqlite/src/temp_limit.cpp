/*
 * Puts a SQLite file system layer over the default one and wraps only temporary files in a
 * CountedFile. Growth through a write or a size hint is charged to the shared State before it
 * happens, while truncating and closing give bytes back. A charge past the limit is undone, sets
 * the refused flag and fails with SQLITE_FULL; refusal_of later turns that code into the caller's
 * text. The layer must be registered before a connection opens by its name, and must outlive that
 * connection.
 */
#include "temp_limit.hpp"

#include <atomic>

namespace plx::platform::sqlite::detail {

namespace {

using State = TempLimitLayer::State;

constexpr int kTemporary =
    SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;

// A temporary file of the layer: the counted size in front of the default
// layer's own file object.
struct CountedFile {
  // Must stay the first member: SQLite hands back a sqlite3_file pointer, which counted casts to
  // the whole object.
  sqlite3_file file;
  State* state;
  sqlite3_int64 size;
  // The default layer's object starts right behind this one, at byte 24 when pointers take 8
  // bytes. make reserves the room through szOsFile.
  sqlite3_file* inner() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
// SQLite's file objects need no more than 8-byte alignment.
static_assert(sizeof(CountedFile) % 8 == 0);

CountedFile* counted(sqlite3_file* file) { return reinterpret_cast<CountedFile*>(file); }
sqlite3_file* inner(sqlite3_file* file) { return counted(file)->inner(); }

int counted_close(sqlite3_file* file) {
  auto* f = counted(file);
  // Gives back all that the file was charged; zeroing the size keeps the same bytes from being
  // given back twice.
  f->state->held.fetch_sub(f->size);
  f->size = 0;
  return f->inner()->pMethods->xClose(f->inner());
}

int counted_read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  return inner(file)->pMethods->xRead(inner(file), out, amount, offset);
}

// Counts the file's growth before it happens: the bytes past its end, and
// a hole the write leaves, as the most the file may then take on disk.
bool grow(CountedFile* f, sqlite3_int64 end) {
  // Rewriting bytes below the highest end already charged costs nothing.
  if (end <= f->size) return true;
  const sqlite3_int64 more = end - f->size;
  // Adding before comparing keeps two threads from both passing the check on the same free bytes.
  // fetch_add returns the old total, hence the second addition. With a limit of 100, 90 held and a
  // file growing from 40 to 60, the sum is 110: the 20 are taken back and the write is refused. A
  // sum of exactly 100 passes.
  if (f->state->held.fetch_add(more) + more > f->state->limit) {
    f->state->held.fetch_sub(more);
    f->state->refused.store(true);
    return false;
  }
  f->size = end;
  return true;
}

int counted_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  auto* f = counted(file);
  // Refused before the default layer is called, so nothing of this write reaches the disk.
  if (!grow(f, offset + amount)) return SQLITE_FULL;
  return f->inner()->pMethods->xWrite(f->inner(), data, amount, offset);
}

int counted_truncate(sqlite3_file* file, sqlite3_int64 size) {
  auto* f = counted(file);
  // Only shrinking gives bytes back, so a later write past the new end is charged again.
  if (size < f->size) {
    f->state->held.fetch_sub(f->size - size);
    f->size = size;
  }
  return f->inner()->pMethods->xTruncate(f->inner(), size);
}

int counted_sync(sqlite3_file* file, int flags) { return inner(file)->pMethods->xSync(inner(file), flags); }
int counted_file_size(sqlite3_file* file, sqlite3_int64* size) {
  return inner(file)->pMethods->xFileSize(inner(file), size);
}
int counted_lock(sqlite3_file* file, int level) { return inner(file)->pMethods->xLock(inner(file), level); }
int counted_unlock(sqlite3_file* file, int level) { return inner(file)->pMethods->xUnlock(inner(file), level); }
int counted_reserved(sqlite3_file* file, int* out) {
  return inner(file)->pMethods->xCheckReservedLock(inner(file), out);
}

int counted_control(sqlite3_file* file, int op, void* arg) {
  // A size hint makes the default layer allocate the file up to that size.
  if (op == SQLITE_FCNTL_SIZE_HINT && !grow(counted(file), *static_cast<sqlite3_int64*>(arg))) return SQLITE_FULL;
  return inner(file)->pMethods->xFileControl(inner(file), op, arg);
}

int counted_sector_size(sqlite3_file* file) { return inner(file)->pMethods->xSectorSize(inner(file)); }
int counted_characteristics(sqlite3_file* file) {
  return inner(file)->pMethods->xDeviceCharacteristics(inner(file));
}

// Version 1: no shared memory (temporary files have none) and no memory
// mapping, so every byte a temporary file takes comes through a write.
constexpr sqlite3_io_methods kCountedMethods = {
    1,
    counted_close,
    counted_read,
    counted_write,
    counted_truncate,
    counted_sync,
    counted_file_size,
    counted_lock,
    counted_unlock,
    counted_reserved,
    counted_control,
    counted_sector_size,
    counted_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Relies on make having stored the State's address in pAppData. That address must not change while
// the layer is registered, which holds because the layer lives on the heap and cannot be copied.
State* state_of(sqlite3_vfs* vfs) { return static_cast<State*>(vfs->pAppData); }
sqlite3_vfs* base_of(sqlite3_vfs* vfs) { return state_of(vfs)->base; }

// The database, its journal and its log are the default layer's files as they are.
int layer_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  State* state = state_of(vfs);
  // Here the default layer builds its object at the start of the buffer, with no CountedFile in
  // front, so later calls go straight to its own methods.
  if ((flags & kTemporary) == 0) return state->base->xOpen(state->base, name, file, flags, out_flags);
  auto* f = counted(file);
  // Both pointers are cleared first because the check after the open reads the inner one, and a
  // failed open may leave it unset.
  f->file.pMethods = nullptr;
  f->inner()->pMethods = nullptr;
  f->state = state;
  f->size = 0;
  const int rc = state->base->xOpen(state->base, name, f->inner(), flags, out_flags);
  // SQLite closes a file whose methods are set, also after a failed open.
  if (f->inner()->pMethods != nullptr) f->file.pMethods = &kCountedMethods;
  return rc;
}

// The forwarders from here on pass the default layer's own sqlite3_vfs, not this one, because its
// callbacks may read their own fields and pAppData through it.
int layer_delete(sqlite3_vfs* vfs, const char* name, int sync) { return base_of(vfs)->xDelete(base_of(vfs), name, sync); }
int layer_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return base_of(vfs)->xAccess(base_of(vfs), name, flags, out);
}
int layer_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return base_of(vfs)->xFullPathname(base_of(vfs), name, size, out);
}
void* layer_dl_open(sqlite3_vfs* vfs, const char* name) { return base_of(vfs)->xDlOpen(base_of(vfs), name); }
void layer_dl_error(sqlite3_vfs* vfs, int size, char* out) { base_of(vfs)->xDlError(base_of(vfs), size, out); }
void (*layer_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return base_of(vfs)->xDlSym(base_of(vfs), handle, symbol);
}
void layer_dl_close(sqlite3_vfs* vfs, void* handle) { base_of(vfs)->xDlClose(base_of(vfs), handle); }
int layer_randomness(sqlite3_vfs* vfs, int size, char* out) { return base_of(vfs)->xRandomness(base_of(vfs), size, out); }
int layer_sleep(sqlite3_vfs* vfs, int micros) { return base_of(vfs)->xSleep(base_of(vfs), micros); }
int layer_current_time(sqlite3_vfs* vfs, double* out) { return base_of(vfs)->xCurrentTime(base_of(vfs), out); }
int layer_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return base_of(vfs)->xGetLastError(base_of(vfs), size, out);
}
int layer_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* base = base_of(vfs);
  // A default layer without the integer clock is asked for the Julian day as a double, which is
  // then scaled to milliseconds: day 2440587.5, the Unix epoch, gives 210866760000000.
  if (base->iVersion >= 2 && base->xCurrentTimeInt64 != nullptr) return base->xCurrentTimeInt64(base, out);
  double days = 0;
  const int rc = base->xCurrentTime(base, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

// Gives each layer a name of its own, since SQLite looks layers up by name and several may be
// registered at once.
std::atomic<std::uint64_t> next_layer{0};

}  // namespace

std::unique_ptr<TempLimitLayer> TempLimitLayer::make(std::int64_t bytes, std::string refusal) {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  if (base == nullptr) return nullptr;
  std::unique_ptr<TempLimitLayer> layer(new TempLimitLayer);
  layer->name_ = "plx-temp-limit-" + std::to_string(next_layer.fetch_add(1));
  State& s = layer->state_;
  s.base = base;
  s.limit = bytes;
  s.refusal = std::move(refusal);
  sqlite3_vfs& v = s.vfs;
  // Version 2 is the first with xCurrentTimeInt64; the system call hooks of version 3 are not
  // offered.
  v.iVersion = 2;
  // SQLite allocates this many bytes for each file, so it must cover the counting header and the
  // default layer's object behind it.
  v.szOsFile = static_cast<int>(sizeof(CountedFile)) + base->szOsFile;
  v.mxPathname = base->mxPathname;
  // Points into name_, which must not change while the layer is registered.
  v.zName = layer->name_.c_str();
  v.pAppData = &s;
  v.xOpen = layer_open;
  v.xDelete = layer_delete;
  v.xAccess = layer_access;
  v.xFullPathname = layer_full_pathname;
  v.xDlOpen = layer_dl_open;
  v.xDlError = layer_dl_error;
  v.xDlSym = layer_dl_sym;
  v.xDlClose = layer_dl_close;
  v.xRandomness = layer_randomness;
  v.xSleep = layer_sleep;
  v.xCurrentTime = layer_current_time;
  v.xGetLastError = layer_last_error;
  v.xCurrentTimeInt64 = layer_current_time_int64;
  // The 0 leaves SQLite's default layer in place, so only connections that ask for this name are
  // limited.
  if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) return nullptr;
  return layer;
}

TempLimitLayer::~TempLimitLayer() { sqlite3_vfs_unregister(&state_.vfs); }

std::optional<std::string> TempLimitLayer::refusal_of(sqlite3* db, int rc) {
  // The mask cuts an extended result code down to its primary one.
  if (db == nullptr || (rc & 0xff) != SQLITE_FULL) return std::nullopt;
  sqlite3_vfs* vfs = nullptr;
  // Comparing xOpen proves that the connection runs on a layer of this kind; only then does
  // pAppData point to a State and the cast in state_of hold.
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr ||
      vfs->xOpen != layer_open)
    return std::nullopt;
  const State* state = state_of(vfs);
  if (!state->refused.load()) return std::nullopt;
  return state->refusal;
}

}  // namespace plx::platform::sqlite::detail
