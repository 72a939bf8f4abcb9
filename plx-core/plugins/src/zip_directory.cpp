/*
 * Parses ZIP structures straight from a file descriptor with positioned reads, so the descriptor's
 * own file offset is neither used nor moved. Reading the directory starts from the end record near
 * the end of the file, takes larger values from the ZIP64 record where needed, then loads the
 * central directory whole and walks its headers. An entry from that walk can then be passed on to
 * find its raw data through the local header. Offsets and lengths taken from the file are checked
 * against the file or buffer size before they are used.
 */
#include "zip_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace plx::core::detail {
namespace {

constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndLocator = 0x07064b50;
constexpr std::uint32_t kZip64End = 0x06064b50;
constexpr std::uint32_t kDirectoryHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// The end record is 22 bytes plus a comment whose length is a 16-bit field, so it starts within
// the last 65557 bytes.
constexpr std::size_t kMaxCommentAndEnd = 0xffff + 22;

// ZIP numbers are little-endian; building them bytewise works at unaligned positions and on any
// host. The bytes 50 4b 05 06 give 0x06054b50 through u32(). The caller must make sure that enough
// bytes follow `p`.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// Whether `size` bytes at `offset` lie inside a file of `file_size` bytes; written so that no sum
// can wrap around.
bool inside(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
  // For a 100-byte file, offset 90 with size 20 fails because only 10 bytes remain. The first test
  // keeps the subtraction from wrapping.
  return offset <= file_size && size <= file_size - offset;
}

std::expected<std::uint64_t, std::string> size_of(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads exactly `size` bytes at `offset`, which must lie inside the file of `file_size` bytes.
std::expected<std::vector<std::uint8_t>, std::string> read_at(int fd, std::uint64_t file_size,
                                                              std::uint64_t offset,
                                                              std::uint64_t size) {
  // Checked before the buffer is allocated, so a size field in the file cannot ask for more memory
  // than the file is long.
  if (!inside(offset, size, file_size)) return std::unexpected(std::string("data lies outside the file"));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = read_some_at(fd, offset + done, std::span(data).subspan(done));
    if (!n) return std::unexpected(n.error());
    // The file may have shrunk since its size was taken; without this test the loop would never
    // end.
    if (*n == 0) return std::unexpected(std::string("unexpected end of file"));
    done += *n;
  }
  return data;
}

}  // namespace

std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(int fd) {
  auto file_size_read = size_of(fd);
  if (!file_size_read) return std::unexpected(file_size_read.error());
  const std::uint64_t file_size = *file_size_read;
  if (file_size < 22) return std::unexpected(std::string("not a ZIP file"));
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kMaxCommentAndEnd));
  auto tail = read_at(fd, file_size, file_size - tail_size, tail_size);
  if (!tail) return std::unexpected(tail.error());

  // Searches backwards, so the match nearest the end of the file wins. The start is one too high
  // because the loop decrements first: with a 100-byte tail it is 79, and the first test is at 78,
  // the last place where 22 bytes fit.
  std::size_t end_at = tail_size - 22 + 1;
  do {
    --end_at;
    if (u32(tail->data() + end_at) == kEndOfDirectory) break;
  } while (end_at > 0);
  // The loop also ends at position 0 without a match, so the signature is tested again.
  if (u32(tail->data() + end_at) != kEndOfDirectory) {
    return std::unexpected(std::string("end of central directory not found"));
  }
  const std::uint8_t* end = tail->data() + end_at;
  std::uint64_t count = u16(end + 10);
  std::uint64_t directory_size = u32(end + 12);
  std::uint64_t directory_offset = u32(end + 16);
  const std::uint64_t end_position = file_size - tail_size + end_at;
  // All ones in a field means that the real value may be in the ZIP64 record. Its locator is the
  // 20 bytes just before the end record. Without a locator there the small values stand, as a
  // directory may really hold 65535 entries.
  if ((count == 0xffff || directory_size == 0xffffffff || directory_offset == 0xffffffff) &&
      end_position >= 20) {
    auto locator = read_at(fd, file_size, end_position - 20, 20);
    if (locator && u32(locator->data()) == kZip64EndLocator) {
      auto record = read_at(fd, file_size, u64(locator->data() + 8), 56);
      if (!record || u32(record->data()) != kZip64End) {
        return std::unexpected(std::string("invalid ZIP64 end of central directory"));
      }
      count = u64(record->data() + 32);
      directory_size = u64(record->data() + 40);
      directory_offset = u64(record->data() + 48);
    }
  }
  if (!inside(directory_offset, directory_size, file_size)) {
    return std::unexpected(std::string("central directory lies outside the file"));
  }
  auto directory = read_at(fd, file_size, directory_offset, directory_size);
  if (!directory) return std::unexpected(directory.error());

  std::vector<ZipDirectoryEntry> entries;
  std::size_t pos = 0;
  const std::vector<std::uint8_t>& d = *directory;
  // `count` comes from the file and may be huge, but each round needs 46 more bytes, so the
  // directory's size bounds the loop. `pos` never passes d.size(), since it advances only over
  // lengths already checked, and so the subtractions cannot wrap.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (d.size() - pos < 46 || u32(d.data() + pos) != kDirectoryHeader) {
      return std::unexpected(std::string("invalid central directory entry"));
    }
    const std::uint8_t* h = d.data() + pos;
    std::size_t name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
    if (d.size() - pos - 46 < name_len + extra_len + comment_len) {
      return std::unexpected(std::string("invalid central directory entry"));
    }
    ZipDirectoryEntry entry;
    entry.flags = u16(h + 8);
    entry.method = u16(h + 10);
    entry.crc32 = u32(h + 16);
    entry.compressed_size = u32(h + 20);
    entry.uncompressed_size = u32(h + 24);
    entry.local_header_offset = u32(h + 42);
    entry.name.assign(reinterpret_cast<const char*>(h + 46), name_len);
    // ZIP64 sizes and offset, present for the fields whose 32-bit value is all ones.
    const std::uint8_t* extra = h + 46 + name_len;
    // Each extra field is a 2-byte id, a 2-byte size and then its data. One that runs past the end
    // stops the walk but keeps the entry.
    for (std::size_t e = 0; e + 4 <= extra_len;) {
      std::uint16_t id = u16(extra + e), size = u16(extra + e + 2);
      if (e + 4 + size > extra_len) break;
      if (id == 0x0001) {
        const std::uint8_t* field = extra + e + 4;
        std::size_t left = size;
        // The order of this list matters, because the 64-bit values are packed in it with absent
        // ones left out. If only the header offset is all ones, the first 8 bytes are that offset.
        for (std::uint64_t* value : {&entry.uncompressed_size, &entry.compressed_size,
                                     &entry.local_header_offset}) {
          if (*value == 0xffffffff && left >= 8) {
            *value = u64(field);
            field += 8;
            left -= 8;
          }
        }
      }
      e += 4 + size;
    }
    entries.push_back(std::move(entry));
    pos += 46 + name_len + extra_len + comment_len;
  }
  return entries;
}

std::expected<RawEntrySpan, std::string> locate_raw_entry(int fd, const ZipDirectoryEntry& entry) {
  auto file_size = size_of(fd);
  if (!file_size) return std::unexpected(file_size.error());
  auto header = read_at(fd, *file_size, entry.local_header_offset, 30);
  if (!header) return std::unexpected(header.error());
  if (u32(header->data()) != kLocalHeader) return std::unexpected(std::string("invalid local header"));
  // The header lies inside the file, so this sum stays far below the limit of its type.
  const std::uint64_t data_at = entry.local_header_offset + 30 + u16(header->data() + 26) +
                                u16(header->data() + 28);
  if (!inside(data_at, entry.compressed_size, *file_size)) {
    return std::unexpected(std::string("entry data lies outside the file"));
  }
  return RawEntrySpan{data_at, entry.compressed_size};
}

std::expected<std::size_t, std::string> read_some_at(int fd, std::uint64_t offset,
                                                     std::span<std::uint8_t> buffer) {
  // Such an offset would turn negative in the cast below; it is reported as the end of the file,
  // which is what 0 means to read_at().
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  for (;;) {
    ssize_t n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    return static_cast<std::size_t>(n);
  }
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data) {
  // Built once, on the first call; entry `i` is the effect of shifting the byte `i` through the
  // CRC bit by bit, lowest bit first.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Undoes the final inversion of the previous call, so that blocks can be chained; empty `data`
  // returns `crc` unchanged.
  crc ^= 0xffffffffu;
  for (std::uint8_t byte : data) crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

}  // namespace plx::core::detail
