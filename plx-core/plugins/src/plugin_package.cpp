#include "plx/core/plugin_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "deflate64.hpp"
#include "plx/logging/log.hpp"
#include "zip_directory.hpp"

namespace plx::core {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "plx::core::PluginManager";

class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_;
};

std::string errno_text() { return std::strerror(errno); }

// Walks `relative`'s folders from `base_fd`, creating missing ones, never following a link.
// Returns the innermost folder, or an invalid descriptor when a part is no plain folder.
Fd open_folders(int base_fd, const fs::path& relative) {
  Fd current(fcntl(base_fd, F_DUPFD_CLOEXEC, 0));
  for (const fs::path& part : relative) {
    if (!current) break;
    mkdirat(current.get(), part.c_str(), 0755);  // an existing folder is fine
    current.reset(openat(current.get(), part.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Source of one entry's decompressed bytes: the archive library, or our own Deflate64 decoder.
class EntryData {
 public:
  virtual ~EntryData() = default;
  // Next chunk; empty at the end. Fails with the decoder's error text.
  virtual std::expected<std::span<const std::uint8_t>, std::string> next() = 0;
};

class ArchiveData final : public EntryData {
 public:
  explicit ArchiveData(archive* a) : a_(a) {}
  std::expected<std::span<const std::uint8_t>, std::string> next() override {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a_, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return std::span<const std::uint8_t>{};
    if (r < ARCHIVE_WARN) return std::unexpected(std::string(archive_error_string(a_)));
    return std::span(static_cast<const std::uint8_t*>(block), size);
  }

 private:
  archive* a_;
};

class BufferData final : public EntryData {
 public:
  explicit BufferData(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  std::expected<std::span<const std::uint8_t>, std::string> next() override {
    if (given_) return std::span<const std::uint8_t>{};
    given_ = true;
    return std::span<const std::uint8_t>(data_);
  }

 private:
  std::vector<std::uint8_t> data_;
  bool given_ = false;
};

std::expected<std::vector<std::uint8_t>, std::string> decode_deflate64(
    int zip_fd, const detail::ZipDirectoryEntry& entry) {
  if (entry.flags & 1) return std::unexpected(std::string("Encrypted file is unsupported"));
  auto raw = detail::read_raw_entry(zip_fd, entry);
  if (!raw) return std::unexpected(raw.error());
  auto data = detail::inflate64(*raw, static_cast<std::size_t>(entry.uncompressed_size));
  if (!data) return std::unexpected(data.error());
  if (data->size() != entry.uncompressed_size || detail::crc32_of(*data) != entry.crc32) {
    return std::unexpected(std::string("Deflate64: data does not match its checksum"));
  }
  return data;
}

// The central directory entries that the archive library cannot decode, by stored name, in
// directory order (a name may occur more than once).
using PendingEntries = std::map<std::string, std::vector<detail::ZipDirectoryEntry>>;

PendingEntries deflate64_entries(int zip_fd) {
  PendingEntries pending;
  auto directory = detail::read_zip_directory(zip_fd);
  if (!directory) return pending;  // the archive library reports what is wrong
  for (auto& entry : *directory) {
    if (entry.method == detail::kMethodDeflate64) pending[entry.name].push_back(std::move(entry));
  }
  for (auto& [name, entries] : pending) std::reverse(entries.begin(), entries.end());
  return pending;
}

void skip_entry(std::string_view why) {
  PLX_WARN(kTarget, "Skipping ZIP entry", plx::log::field("error", why));
}

void extract_file(int cache_fd, const fs::path& cache_dir, const fs::path& relative,
                  EntryData& data) {
  // The first chunk tells whether the entry can be decoded at all.
  auto chunk = data.next();
  if (!chunk) return skip_entry(chunk.error());

  const fs::path target = cache_dir / relative;
  Fd folder = relative.has_parent_path() ? open_folders(cache_fd, relative.parent_path())
                                         : Fd(fcntl(cache_fd, F_DUPFD_CLOEXEC, 0));
  Fd file;
  if (folder) {
    file.reset(openat(folder.get(), relative.filename().c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  } else {
    errno = ENOTDIR;
  }
  if (!file) {
    PLX_WARN(kTarget, "Failed to create extracted file", plx::log::field("error", errno_text()),
             plx::log::field("path", target.string()));
    return;
  }
  while (chunk && !chunk->empty()) {
    if (!write_all(file.get(), chunk->data(), chunk->size())) {
      PLX_WARN(kTarget, "Failed to extract ZIP entry", plx::log::field("error", errno_text()));
      return;
    }
    chunk = data.next();
  }
  if (!chunk) PLX_WARN(kTarget, "Failed to extract ZIP entry", plx::log::field("error", chunk.error()));
}

}  // namespace

std::optional<fs::path> safe_entry_path(std::string_view stored_name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool first = true;
  while (start <= stored_name.size()) {
    std::size_t end = stored_name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = stored_name.size();
    std::string_view part = stored_name.substr(start, end - start);
    start = end + 1;
    for (char c : part) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    // A drive ("C:") or device prefix at the start is dropped like a root.
    if (first && part.size() == 2 && part[1] == ':') part = {};
    first = false;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path path;
  for (std::string_view part : parts) path /= fs::path(std::string(part));
  return path;
}

std::expected<void, PackageError> extract_plugin_zip(const fs::path& zip, const fs::path& cache_dir) {
  Fd zip_fd(open(zip.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!zip_fd) return std::unexpected(PackageError{PackageFailure::Open, errno_text()});
  Fd cache_fd(open(cache_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!cache_fd) return std::unexpected(PackageError{PackageFailure::Open, errno_text()});

  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                &archive_read_free);
  archive* a = reader.get();
  archive_read_support_format_zip_seekable(a);
  archive_read_set_options(a, "hdrcharset=UTF-8");
  if (archive_read_open_fd(a, zip_fd.get(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(PackageError{PackageFailure::Read, archive_error_string(a)});
  }
  PendingEntries deflate64 = deflate64_entries(zip_fd.get());

  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r == ARCHIVE_FATAL) {
      skip_entry(archive_error_string(a));
      break;
    }
    if (r == ARCHIVE_FAILED) {
      skip_entry(archive_error_string(a));
      continue;
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) {
      skip_entry("entry name cannot be read");
      continue;
    }
    std::string stored(name);
    std::unique_ptr<EntryData> data;
    if (auto found = deflate64.find(stored); found != deflate64.end() && !found->second.empty()) {
      auto decoded = decode_deflate64(zip_fd.get(), found->second.back());
      found->second.pop_back();
      if (!decoded) {
        skip_entry(decoded.error());
        continue;
      }
      data = std::make_unique<BufferData>(std::move(*decoded));
    } else if (archive_entry_is_encrypted(entry)) {
      skip_entry("Encrypted file is unsupported");
      continue;
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      skip_entry("links are not extracted");
      continue;
    }
    auto relative = safe_entry_path(stored);
    if (!relative) continue;

    if (stored.ends_with('/') || archive_entry_filetype(entry) == AE_IFDIR) {
      open_folders(cache_fd.get(), *relative);
      continue;
    }
    if (relative->empty()) continue;
    if (!data) data = std::make_unique<ArchiveData>(a);
    extract_file(cache_fd.get(), cache_dir, *relative, *data);
  }
  return {};
}

}  // namespace plx::core
