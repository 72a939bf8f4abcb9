#pragma once
// A minimal reader of a ZIP file's central directory and of one entry's raw (still compressed)
// bytes, for the entries whose method the archive library cannot decode itself.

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

// Reads the entry's compressed bytes, located through its local header.
std::expected<std::vector<std::uint8_t>, std::string> read_raw_entry(int fd,
                                                                     const ZipDirectoryEntry& entry);

std::uint32_t crc32_of(std::span<const std::uint8_t> data);

}  // namespace plx::core::detail
