#pragma once
// A minimal reader of a ZIP file's central directory and of where one entry's raw (still
// compressed) bytes lie, for the entries whose method the archive library cannot decode itself.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace plx::core::detail {

inline constexpr std::uint16_t kMethodDeflate64 = 9;

struct ZipDirectoryEntry {
  std::string name;  // as stored
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
};

// Reads the central directory of the ZIP file open at `fd` (ZIP64 included).
std::expected<std::vector<ZipDirectoryEntry>, std::string> read_zip_directory(int fd);

// Where the entry's compressed bytes lie in the file, found through its local header; checked to
// lie inside the file.
struct RawEntrySpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
std::expected<RawEntrySpan, std::string> locate_raw_entry(int fd, const ZipDirectoryEntry& entry);

// Reads up to `buffer.size()` bytes at `offset`; fewer only at the end of the file.
std::expected<std::size_t, std::string> read_some_at(int fd, std::uint64_t offset,
                                                     std::span<std::uint8_t> buffer);

// The CRC-32 of ZIP files, continued over `data` from the value `crc` of the bytes before it
// (0 for none).
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace plx::core::detail
