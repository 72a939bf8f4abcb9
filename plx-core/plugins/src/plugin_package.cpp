#include "plx/core/plugin_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <span>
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
// Returns the innermost folder, or an invalid descriptor with errno set when a part is no plain
// folder or cannot be made.
Fd open_folders(int base_fd, const fs::path& relative) {
  Fd current(fcntl(base_fd, F_DUPFD_CLOEXEC, 0));
  for (const fs::path& part : relative) {
    if (!current) break;
    // An existing folder is fine; any other refusal is the cause when the folder cannot be opened.
    const int made = mkdirat(current.get(), part.c_str(), 0755) == 0 || errno == EEXIST ? 0 : errno;
    current.reset(openat(current.get(), part.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!current && made != 0) errno = made;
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

// The archive library leaves its error text unset for some failures.
std::string archive_error_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string("unknown archive error");
}

// What the package may still unpack to, counted over all its entries.
class SizeBudget {
 public:
  explicit SizeBudget(std::uint64_t limit) : left_(limit) {}
  bool take(std::uint64_t bytes) {
    if (bytes > left_) {
      exceeded_ = true;
      return false;
    }
    left_ -= bytes;
    return true;
  }
  bool exceeded() const { return exceeded_; }

 private:
  std::uint64_t left_;
  bool exceeded_ = false;
};

// Takes one decoded block; false stops the copy.
using BlockSink = std::function<bool(std::span<const std::uint8_t>)>;

// Source of one entry's decompressed bytes: the archive library, or our own Deflate64 decoder.
class EntryData {
 public:
  virtual ~EntryData() = default;
  // Hands every block to `sink` in order. Fails with the decoder's error text; a copy that the
  // sink stopped ends without an error.
  virtual std::expected<void, std::string> copy_to(const BlockSink& sink) = 0;
};

class ArchiveData final : public EntryData {
 public:
  // `warnings_fail`: a warning of the archive library (such as a CRC-32 that does not match the
  // data) fails the copy too.
  ArchiveData(archive* a, bool warnings_fail) : a_(a), warnings_fail_(warnings_fail) {}
  std::expected<void, std::string> copy_to(const BlockSink& sink) override {
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(a_, &block, &size, &offset);
      if (r == ARCHIVE_EOF) return {};
      if (r < ARCHIVE_WARN || (r == ARCHIVE_WARN && warnings_fail_))
        return std::unexpected(archive_error_text(a_));
      if (!sink(std::span(static_cast<const std::uint8_t*>(block), size))) return {};
    }
  }

 private:
  archive* a_;
  bool warnings_fail_;
};

class Deflate64Data final : public EntryData {
 public:
  // Fails as the archive library fails to open an entry it cannot read.
  static std::expected<std::unique_ptr<Deflate64Data>, std::string> open(
      int zip_fd, const detail::ZipDirectoryEntry& entry) {
    if (entry.flags & 1) return std::unexpected(std::string("Encrypted file is unsupported"));
    auto raw = detail::locate_raw_entry(zip_fd, entry);
    if (!raw) return std::unexpected(raw.error());
    return std::unique_ptr<Deflate64Data>(new Deflate64Data(zip_fd, entry, *raw));
  }

  std::expected<void, std::string> copy_to(const BlockSink& sink) override {
    std::uint64_t at = raw_.offset, left = raw_.size, written = 0;
    std::uint32_t crc = 0;
    bool stopped = false;
    auto decoded = detail::inflate64(
        [&](std::span<std::uint8_t> buffer) -> std::expected<std::size_t, std::string> {
          buffer = buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)));
          auto n = detail::read_some_at(zip_fd_, at, buffer);
          if (n) {
            at += *n;
            left -= *n;
          }
          return n;
        },
        [&](std::span<const std::uint8_t> block) {
          crc = detail::crc32_update(crc, block);
          written += block.size();
          stopped = !sink(block);
          return !stopped;
        });
    if (stopped) return {};
    if (!decoded) return std::unexpected(decoded.error());
    if (written != crc_size_ || crc != crc_) {
      return std::unexpected(std::string("Deflate64: data does not match its checksum"));
    }
    return {};
  }

 private:
  Deflate64Data(int zip_fd, const detail::ZipDirectoryEntry& entry, detail::RawEntrySpan raw)
      : zip_fd_(zip_fd), raw_(raw), crc_(entry.crc32), crc_size_(entry.uncompressed_size) {}

  int zip_fd_;
  detail::RawEntrySpan raw_;
  std::uint32_t crc_;
  std::uint64_t crc_size_;
};

// The central directory entries that the archive library cannot decode, by stored name, in
// directory order (a name may occur more than once), and what all entries declare together.
using PendingEntries = std::map<std::string, std::vector<detail::ZipDirectoryEntry>>;
struct DirectorySummary {
  PendingEntries deflate64;
  std::uint64_t declared_bytes = 0;  // stops at the largest value rather than wrapping
};

DirectorySummary summarize_directory(int zip_fd) {
  DirectorySummary summary;
  auto directory = detail::read_zip_directory(zip_fd);
  if (!directory) return summary;  // the archive library reports what is wrong
  for (auto& entry : *directory) {
    const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - summary.declared_bytes;
    summary.declared_bytes += std::min(entry.uncompressed_size, room);
    if (entry.method == detail::kMethodDeflate64) {
      summary.deflate64[entry.name].push_back(std::move(entry));
    }
  }
  for (auto& [name, entries] : summary.deflate64) std::reverse(entries.begin(), entries.end());
  return summary;
}

void skip_entry(std::string_view why) {
  PLX_WARN(kTarget, "Skipping ZIP entry", plx::log::field("error", why));
}

// The file of one entry, made at its first block so that an entry that cannot be decoded at all
// leaves no file behind.
class EntryFile {
 public:
  EntryFile(int cache_fd, const fs::path& cache_dir, const fs::path& relative, SizeBudget& budget)
      : cache_fd_(cache_fd), cache_dir_(cache_dir), relative_(relative), budget_(budget) {}

  bool created() const { return created_; }
  // Creating or writing the file failed (and was logged), or the package passed its cap.
  bool failed() const { return failed_ || budget_.exceeded(); }

  // Why the file could not be made or written, once failed().
  const std::string& failure() const { return failure_; }

  bool write(std::span<const std::uint8_t> block) {
    if (!create() || !budget_.take(block.size())) return false;
    if (!write_all(file_.get(), block.data(), block.size())) {
      failure_ = "Failed to extract ZIP entry: " + errno_text();
      PLX_WARN(kTarget, "Failed to extract ZIP entry", plx::log::field("error", errno_text()));
      failed_ = true;
      return false;
    }
    return true;
  }

  bool create() {
    if (created_ || failed_) return created_;
    Fd folder = relative_.has_parent_path() ? open_folders(cache_fd_, relative_.parent_path())
                                            : Fd(fcntl(cache_fd_, F_DUPFD_CLOEXEC, 0));
    if (folder) {
      file_.reset(openat(folder.get(), relative_.filename().c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    } else {
      errno = ENOTDIR;
    }
    if (!file_) {
      failure_ = "Failed to create extracted file: " + errno_text();
      PLX_WARN(kTarget, "Failed to create extracted file", plx::log::field("error", errno_text()),
               plx::log::field("path", (cache_dir_ / relative_).string()));
      failed_ = true;
      return false;
    }
    created_ = true;
    return true;
  }

 private:
  int cache_fd_;
  const fs::path& cache_dir_;
  const fs::path& relative_;
  SizeBudget& budget_;
  Fd file_;
  bool created_ = false, failed_ = false;
  std::string failure_;
};

// Why the entry could not be unpacked whole, or nothing (also when the size cap stopped it).
std::optional<std::string> extract_file(int cache_fd, const fs::path& cache_dir, const fs::path& relative,
                                        EntryData& data, SizeBudget& budget) {
  EntryFile file(cache_fd, cache_dir, relative, budget);
  auto copied = data.copy_to([&](std::span<const std::uint8_t> block) { return file.write(block); });
  if (budget.exceeded()) return std::nullopt;
  if (file.failed()) return file.failure();
  if (!copied) {
    // Nothing decoded at all: the entry could not be opened, as for an unsupported method.
    if (!file.created()) {
      skip_entry(copied.error());
      return "Failed to access ZIP entry: " + copied.error();
    }
    PLX_WARN(kTarget, "Failed to extract ZIP entry", plx::log::field("error", copied.error()));
    return "Failed to extract ZIP entry: " + copied.error();
  }
  if (!file.create()) return file.failure();  // an empty entry still has its file
  return std::nullopt;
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

std::expected<void, PackageError> extract_plugin_zip(const fs::path& zip, const fs::path& cache_dir,
                                                     std::uint64_t max_bytes,
                                                     EntryFailures on_entry_failure) {
  const bool strict = on_entry_failure == EntryFailures::fail;
  auto entry_failure = [](std::string text) {
    return std::unexpected(PackageError{PackageFailure::Entry, std::move(text)});
  };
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
    return std::unexpected(PackageError{PackageFailure::Read, archive_error_text(a)});
  }
  DirectorySummary directory = summarize_directory(zip_fd.get());
  if (directory.declared_bytes > max_bytes) {
    return std::unexpected(PackageError{
        PackageFailure::TooLarge,
        "the entries declare " + std::to_string(directory.declared_bytes) + " bytes"});
  }
  PendingEntries& deflate64 = directory.deflate64;
  SizeBudget budget(max_bytes);

  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r == ARCHIVE_FATAL) {
      // The first header is where the archive library reads the central directory.
      if (first) return std::unexpected(PackageError{PackageFailure::Read, archive_error_text(a)});
      skip_entry(archive_error_text(a));
      if (strict) return entry_failure("Failed to access ZIP entry: " + archive_error_text(a));
      break;
    }
    if (r == ARCHIVE_FAILED) {
      skip_entry(archive_error_text(a));
      if (strict) return entry_failure("Failed to access ZIP entry: " + archive_error_text(a));
      continue;
    }
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) {
      skip_entry("entry name cannot be read");
      if (strict) return entry_failure("Failed to access ZIP entry: entry name cannot be read");
      continue;
    }
    std::string stored(name);
    std::unique_ptr<EntryData> data;
    if (auto found = deflate64.find(stored); found != deflate64.end() && !found->second.empty()) {
      auto opened = Deflate64Data::open(zip_fd.get(), found->second.back());
      found->second.pop_back();
      if (!opened) {
        skip_entry(opened.error());
        if (strict) return entry_failure("Failed to access ZIP entry: " + opened.error());
        continue;
      }
      data = std::move(*opened);
    } else if (archive_entry_is_encrypted(entry)) {
      skip_entry("Encrypted file is unsupported");
      if (strict) return entry_failure("Failed to access ZIP entry: Encrypted file is unsupported");
      continue;
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      skip_entry("links are not extracted");
      continue;
    }
    auto relative = safe_entry_path(stored);
    if (!relative) continue;

    if (stored.ends_with('/') || archive_entry_filetype(entry) == AE_IFDIR) {
      if (!open_folders(cache_fd.get(), *relative) && strict)
        return entry_failure("Failed to create directory: " + errno_text());
      continue;
    }
    if (relative->empty()) continue;
    if (!data) data = std::make_unique<ArchiveData>(a, strict);
    auto failed = extract_file(cache_fd.get(), cache_dir, *relative, *data, budget);
    if (failed && strict) return entry_failure(std::move(*failed));
    if (budget.exceeded()) {
      return std::unexpected(PackageError{
          PackageFailure::TooLarge, "the entries unpack to more than the limit"});
    }
  }
  return {};
}

}  // namespace plx::core
