/*
 * Checks how plugin packages are unpacked: which entry names are accepted, how broken archives are
 * refused, that each compression method restores the exact bytes, and that the size limit holds.
 * Most tests write a zip into a ScratchDir, create the cache folder, call extract_plugin_zip and
 * compare the files on disk. Archives come from write_stored_zip, from 7zz or zip through
 * run_tool, or, where no tool writes what is needed, from bytes assembled by Bytes and
 * Deflate64Stream. The size limit is also tested through prepare_zip_plugin, whose refusal is read
 * back from the log by LimitRefusals.
 */
#include "plx/core/plugin_package.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include <zstd.h>

#include "plx/core/plugin_dir.hpp"
#include "plx/fixtures/fixture_probe.hpp"
#include "plx/fixtures/scratch.hpp"
#include "plx/fixtures/zip_writer.hpp"
#include "plx/logging/consumer.hpp"
#include "zip_directory.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using plx::core::extract_plugin_zip;
using plx::core::PackageFailure;
using plx::core::safe_entry_path;
using plx::fixtures::read_file;
using plx::fixtures::ScratchDir;
using plx::fixtures::write_file;

// Runs an archive tool without a shell; false when it is missing or fails.
bool run_tool(const fs::path& cwd, std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which is a by-value parameter and so outlives the
  // spawn. The null entry that follows ends the list, as exec requires.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child changes directory. Callers pass "." or bare file names, so the archive stores
  // names relative to cwd.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool killed by a signal has no exit code, so WIFEXITED must be checked first; such an end
  // counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An expected value of nullopt means the name must be refused. Otherwise it is the relative path
// that the stored name is reduced to.
struct SafePathCase {
  const char* stored;
  std::optional<const char*> expected;
};
void PrintTo(const SafePathCase& c, std::ostream* os) { *os << c.stored; }

class SafeEntryPath : public ::testing::TestWithParam<SafePathCase> {};

TEST_P(SafeEntryPath, StaysBelowTheTop) {
  auto path = safe_entry_path(GetParam().stored);
  // Comparing presence first, with a fatal assertion, makes the dereference of expected below
  // valid.
  ASSERT_EQ(path.has_value(), GetParam().expected.has_value());
  if (path) {
    EXPECT_EQ(path->string(), *GetParam().expected);
  }
}

// Backslashes count as separators, and a leading slash or a drive with a separator is dropped, so
// "C:\evil.so" becomes "evil.so". "C:evil.so" has no separator and stays an ordinary file name. A
// ".." may cancel an earlier part, as in "a/x/../b", but "a/../../evil.so" climbs one level above
// the top and is refused, as is a control character.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeEntryPath,
    ::testing::Values(SafePathCase{"lib/plugin.so", "lib/plugin.so"},
                      SafePathCase{"lib\\win\\plugin.so", "lib/win/plugin.so"},
                      SafePathCase{"./a/./b", "a/b"},
                      SafePathCase{"a/x/../b", "a/b"},
                      SafePathCase{"/etc/passwd", "etc/passwd"},
                      SafePathCase{"C:\\evil.so", "evil.so"},
                      SafePathCase{"C:evil.so", "C:evil.so"},
                      SafePathCase{"../evil.so", std::nullopt},
                      SafePathCase{"a/../../evil.so", std::nullopt},
                      SafePathCase{"bad\x01name", std::nullopt}));

TEST(PluginZipSafety, ClimbingNamesAndLinksAreNotExtracted) {
  ScratchDir scratch;
  const fs::path zip = scratch.path() / "evil.zip";
  // The cache sits two levels below plugins, so "../../outside.txt" would land in plugins and
  // "sub/../../outside2.txt" in .cache; the checks below look in those places.
  const fs::path cache = scratch.path() / "plugins/.cache/evil";
  fs::create_directories(cache);
  plx::fixtures::write_stored_zip(zip, {{"../../outside.txt", "x"},
                                        {"sub/../../outside2.txt", "x"},
                                        {"/rooted.txt", "rooted"},
                                        {"link", "/etc/passwd", true},
                                        {"plugin.json", "{}"}});
  // Refused entries are skipped one by one: the extraction as a whole still succeeds and the good
  // entries are written.
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  EXPECT_FALSE(fs::exists(scratch.path() / "plugins/outside.txt"));
  EXPECT_FALSE(fs::exists(scratch.path() / "outside.txt"));
  EXPECT_FALSE(fs::exists(scratch.path() / "plugins/.cache/outside2.txt"));
  EXPECT_EQ(read_file(cache / "rooted.txt"), "rooted");
  // symlink_status looks at the link itself. A plain exists() would follow it and report on its
  // target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(cache / "link")));
  EXPECT_EQ(read_file(cache / "plugin.json"), "{}");
}

TEST(PluginZipSafety, NeverWritesThroughALinkInTheCache) {
  ScratchDir scratch;
  const fs::path cache = scratch.path() / "cache";
  const fs::path elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(cache);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, cache / "sub");
  // The target does not exist yet, so writing through this link would create it. An empty folder
  // at the end therefore rules out both the directory link and the file link.
  fs::create_symlink(elsewhere / "target.txt", cache / "file.txt");
  const fs::path zip = scratch.path() / "p.zip";
  plx::fixtures::write_stored_zip(zip, {{"sub/inside.txt", "a"}, {"file.txt", "b"}});
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(PluginZipFailure, OpenAndReadFailuresAreTold) {
  ScratchDir scratch;
  fs::create_directories(scratch.path() / "cache");
  auto missing = extract_plugin_zip(scratch.path() / "none.zip", scratch.path() / "cache");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().failure, PackageFailure::Open);

  write_file(scratch.path() / "junk.zip", "this is not an archive");
  auto junk = extract_plugin_zip(scratch.path() / "junk.zip", scratch.path() / "cache");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().failure, PackageFailure::Read);
}

// Little-endian bytes of a hand-made archive.
struct Bytes {
  std::string data;
  // Bits above the low 16 are dropped. Returning the object lets a record be written as one chain
  // in field order.
  Bytes& u16(std::uint32_t v) {
    data += char(v & 0xff);
    data += char((v >> 8) & 0xff);
    return *this;
  }
  Bytes& u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  Bytes& u64(std::uint64_t v) {
    return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
  }
  Bytes& text(std::string_view t) {
    data += t;
    return *this;
  }
};

// End of central directory: entries, directory size and offset, comment length.
Bytes& end_of_directory(Bytes& b, std::uint32_t entries, std::uint32_t size, std::uint32_t offset,
                        std::uint32_t comment = 0) {
  // The two zeros are disk numbers, and the entry count appears twice, for this disk and for the
  // whole archive. The record takes 22 bytes; the comment argument sets only the length field and
  // adds no text.
  return b.u32(0x06054b50).u16(0).u16(0).u16(entries).u16(entries).u32(size).u32(offset).u16(comment);
}

// Only ZIP64 records, 98 bytes: their directory size plus offset wraps past 2^64 to a small
// number.
std::string zip64_directory_that_wraps() {
  Bytes b;
  // The record is 56 bytes long, and its size field leaves out the signature and itself, 12 bytes,
  // which gives 44.
  b.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(1).u64(1);
  // The sum is 0x10 after the wrap, which is 16 and lies inside the 98-byte file, so a bounds
  // check on the sum alone would accept it.
  b.u64(0xfffffffffffffff0ull).u64(0x20);              // size, offset
  b.u32(0x07064b50).u32(0).u64(0).u32(1);               // locator of the record at 0
  end_of_directory(b, 0xffff, 0xffffffff, 0xffffffff);  // all in the ZIP64 record
  return b.data;
}

// One stored entry whose directory record runs, through its comment, up to the end of the file:
// the archive library then fails on the central directory without any error text.
std::string directory_running_to_the_end() {
  Bytes b;
  b.u32(0x04034b50).u16(20).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).u32(0).u16(1).u16(0).text("a");
  // The local header takes 30 bytes and the name one, so the directory starts at offset 31.
  const auto directory_at = static_cast<std::uint32_t>(b.data.size());
  b.u32(0x02014b50).u16(20).u16(20).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).u32(0);
  // The comment length of 22 is exactly the size of the end record that follows, so this directory
  // record claims those bytes as its comment and reaches the end of the file at byte 100.
  b.u16(1).u16(0).u16(22).u16(0).u16(0).u32(0).u32(0).text("a");
  // The size of 47 counts 46 fixed bytes and the one-byte name, but not the 22 bytes of claimed
  // comment.
  end_of_directory(b, 1, 47, directory_at);
  return b.data;
}

struct MalformedCase {
  const char* name;
  std::string bytes;
  // What extraction ends with: refused as unreadable with this text, or (none) nothing found
  // to extract.
  std::optional<PackageFailure> failure;
  const char* text = "";
};
// Names the case in test output in place of a dump of the raw archive bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class PluginZipMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(PluginZipMalformed, EndsInAnOrdinaryRefusal) {
  ScratchDir scratch;
  const fs::path zip = scratch.path() / "bad.zip";
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  write_file(zip, GetParam().bytes);
  auto extracted = extract_plugin_zip(zip, cache);
  ASSERT_EQ(extracted.has_value(), !GetParam().failure.has_value());
  if (!extracted) {
    EXPECT_EQ(extracted.error().failure, *GetParam().failure);
    EXPECT_EQ(extracted.error().text, GetParam().text);
  }
  // Holds for both outcomes: a refused archive and one with nothing to extract must each leave the
  // cache empty.
  EXPECT_TRUE(fs::is_empty(cache));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PluginZipMalformed,
    ::testing::Values(
        MalformedCase{"zip64_directory_wraps", zip64_directory_that_wraps(), std::nullopt},
        MalformedCase{"directory_without_error_text", directory_running_to_the_end(),
                      PackageFailure::Read, "unknown archive error"}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses the same bytes as the zip64 case above. There extraction succeeds with nothing written;
// here the directory reader itself must report the error.
TEST(ZipDirectory, RefusesADirectoryWhoseSizeAndOffsetWrap) {
  ScratchDir scratch;
  write_file(scratch.path() / "wrap.zip", zip64_directory_that_wraps());
  const int fd = open((scratch.path() / "wrap.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto directory = plx::core::detail::read_zip_directory(fd);
  // Closed before the fatal assertion, which would return from the test and leave the descriptor
  // open.
  close(fd);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "central directory lies outside the file");
}

// Writes a Deflate64 stream of one block with the fixed codes, for entries no archive tool writes
// (runs far longer than deflate allows, sizes that lie), and keeps the data it decodes to.
class Deflate64Stream {
 public:
  // The three header bits are written at once, so each stream starts inside its single block and
  // is ready for literal() and copy().
  explicit Deflate64Stream(bool keep_data = true) : keep_(keep_data) {
    bits(1, 1);  // the last block
    bits(1, 2);  // fixed codes
  }
  void literal(std::uint8_t byte) {
    // The fixed codes give bytes below 144 eight bits and the rest nine: 'x' (120) is sent as 0xa8
    // in 8 bits, while 200 is sent as 0x190 + 56 = 0x1c8 in 9.
    if (byte < 144) code(0x30 + byte, 8); else code(0x190 + byte - 144, 9);
    size_ += 1;
    if (keep_) data_ += static_cast<char>(byte);
  }
  // `length` 3..65538 (length code 285 with its 16 extra bits), `distance` 1..65536.
  void copy(std::uint32_t length, std::uint32_t distance) {
    static constexpr std::array<std::uint32_t, 32> kBase{
        1,    2,    3,    4,    5,    7,    9,     13,    17,    25,    33,   49,  65,  97,  129, 193,
        257,  385,  513,  769,  1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577,
        32769, 49153};
    // Length code 285 is used for every length, even short ones. The fixed table gives 280 to 287
    // eight-bit codes from 0xc0 on, so it is sent as 0xc5.
    code(0xc0 + (285 - 280), 8);
    // Sixteen extra bits hold length - 3, so the longest copy, 65538, stores 65535 and just fits.
    bits(length - 3, 16);
    // Finds the last distance code whose base is not above the distance. For 40000 that is d = 30
    // with base 32769, followed by 7231 in 30 / 2 - 1 = 14 extra bits.
    int d = 0;
    while (d < 31 && kBase[d + 1] <= distance) ++d;
    code(static_cast<std::uint32_t>(d), 5);
    bits(distance - kBase[d], d < 4 ? 0 : d / 2 - 1);
    size_ += length;
    // A run of one byte is appended in a single call. Either form of copy needs earlier data to
    // refer to, so a stream cannot begin with one.
    if (keep_ && distance == 1) data_.append(length, data_.back());
    if (keep_ && distance > 1) {
      // Goes byte by byte because the length may exceed the distance: with length 65538 and
      // distance 65536, the last two bytes repeat bytes this same copy has just added.
      for (std::uint32_t i = 0; i < length; ++i) data_ += data_[data_.size() - distance];
    }
  }
  // Call it once and last: it ends the block and pads the final byte with zero bits, so nothing
  // written afterwards would decode correctly.
  std::string finish() {
    code(0, 7);  // end of block
    if (count_ > 0) out_ += static_cast<char>(acc_);
    return out_;
  }
  const std::string& data() const { return data_; }
  std::uint64_t size() const { return size_; }

 private:
  // Sends the lowest bit first and fills each byte from its low end. The header bits 1 and then 01
  // thus leave acc_ at 3 with count_ at 3.
  void bits(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) {
      acc_ |= ((value >> i) & 1u) << count_;
      if (++count_ == 8) {
        out_ += static_cast<char>(acc_);
        acc_ = 0;
        count_ = 0;
      }
    }
  }
  void code(std::uint32_t value, int n) {  // Huffman codes go most significant bit first
    for (int i = n - 1; i >= 0; --i) bits((value >> i) & 1u, 1);
  }

  // When false, data_ stays empty and only size_ grows, which spares memory for runs whose content
  // is not compared.
  bool keep_;
  std::string out_, data_;
  std::uint32_t acc_ = 0;
  // Number of bits waiting in acc_, from 0 to 7 between calls; a full byte moves to out_ at once.
  int count_ = 0;
  std::uint64_t size_ = 0;
};

// `runs` copies of 65538 zero bytes after one literal zero.
Deflate64Stream zeros(int runs, bool keep_data) {
  Deflate64Stream stream(keep_data);
  // The literal gives the first copy, at distance 1, a byte to repeat. The total is 1 + runs *
  // 65538 bytes.
  stream.literal(0);
  for (int i = 0; i < runs; ++i) stream.copy(65538, 1);
  return stream;
}

// Takes the stream by value because finish() alters it. The packed bytes go in beside the plain
// data, marked as method 9, Deflate64.
plx::fixtures::ZipItem deflate64_item(const char* name, Deflate64Stream stream) {
  std::string packed = stream.finish();
  return {.name = name, .data = stream.data(), .method = 9, .compressed = std::move(packed)};
}

TEST(PluginZipDeflate64, LongDistancesAcrossManyWindowsExtractBitExact) {
  Deflate64Stream stream;
  // A fixed seed gives the same bytes on each run. Random data also makes a copy from a wrong
  // distance show up as a difference.
  std::mt19937 random(7);
  for (int i = 0; i < 65536; ++i) stream.literal(static_cast<std::uint8_t>(random()));
  stream.copy(65538, 65536);
  stream.copy(50000, 40000);
  stream.copy(1000, 1);
  stream.literal('x');
  // Distances fall from 65536 to 40536 in steps of 5000 while lengths shrink by 7, so copies start
  // at shifting positions in the 64 KiB window. The whole stream comes to 575198 bytes.
  for (std::uint32_t k = 0; k < 6; ++k) stream.copy(65538 - k * 7, 65536 - k * 5000);
  ASSERT_GT(stream.size(), 512u * 1024);

  ScratchDir scratch;
  const fs::path zip = scratch.path() / "long.zip";
  // Copied here because the stream is moved into the item on the next line.
  const std::string expected = stream.data();
  plx::fixtures::write_stored_zip(zip, {deflate64_item("data.bin", std::move(stream))});
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of more than half a
  // megabyte.
  EXPECT_TRUE(read_file(cache / "data.bin") == expected);
}

// Sets the process's peak resident memory back to what it holds now; false where that is not
// allowed.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  // Without the flush, the text could still sit in the stream's buffer, and good() would not show
  // whether the kernel accepted the write.
  clear << "5" << std::flush;
  return clear.good();
}

std::uint64_t peak_memory_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The value is given in kB after some blanks; stoull skips the blanks and stops at the unit.
    // Without such a line the function returns 0.
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST(PluginZipDeflate64, LargeEntryStreamsToDiskWithoutGrowingMemory) {
  ScratchDir scratch;
  const fs::path zip = scratch.path() / "large.zip";
  constexpr int kRuns = 768;  // 48 MiB
  plx::fixtures::write_stored_zip(zip, {deflate64_item("zeros.bin", zeros(kRuns, true))});
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  // Building the archive holds the full 48 MiB in memory, so the peak must be reset afterwards, or
  // it would already cover whatever the extraction uses.
  if (!reset_peak_memory()) GTEST_SKIP() << "the peak resident memory cannot be reset here";
  const std::uint64_t before = peak_memory_bytes();

  ASSERT_TRUE(extract_plugin_zip(zip, cache));

  // The 16 MiB allowance is a third of the entry, so holding the unpacked data in memory would
  // exceed it.
  EXPECT_LT(peak_memory_bytes() - before, std::uint64_t{16} << 20);
  const std::uint64_t expected_size = 1 + std::uint64_t{kRuns} * 65538;
  ASSERT_EQ(fs::file_size(cache / "zeros.bin"), expected_size);
  std::ifstream in(cache / "zeros.bin", std::ios::binary);
  std::vector<char> block(1 << 20);
  bool all_zero = true;
  // The last, shorter read sets the fail state but still leaves bytes in gcount(). The read after
  // that gives zero and ends the loop.
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    all_zero = all_zero && std::all_of(block.begin(), block.begin() + in.gcount(),
                                       [](char c) { return c == 0; });
  }
  EXPECT_TRUE(all_zero);
}

// Keeps the package refusals that name the extraction limit.
class LimitRefusals final : public plx::log::Consumer {
 public:
  struct Refusal {
    std::string message, zip, error;
  };
  static LimitRefusals& installed() {
    // The static makes installation happen once per process, and its shared pointer keeps the
    // consumer alive for all later tests.
    static const auto consumer = [] {
      auto c = std::make_shared<LimitRefusals>();
      if (!plx::log::install(c, plx::log::Filter{plx::log::Level::error})) std::abort();
      return c;
    }();
    return *consumer;
  }
  void on_event(const plx::log::Event& event) override {
    Refusal refusal;
    for (const auto& f : event.fields) {
      std::string text;
      // A field may hold a plain string or a rendered text. Any other type leaves text empty.
      if (const auto* plain = std::get_if<std::string>(&f.value)) text = *plain;
      if (const auto* rendered = std::get_if<plx::log::Rendered>(&f.value)) text = rendered->text;
      if (f.name == "message") refusal.message = text;
      if (f.name == "zip") refusal.zip = text;
      if (f.name == "error") refusal.error = text;
    }
    // Other errors are dropped before the lock is taken, so only limit refusals can affect the
    // count in the test.
    if (!refusal.message.starts_with("Plugin ZIP is larger than the extraction limit")) return;
    std::lock_guard lock(mutex_);
    refusals_.push_back(std::move(refusal));
  }
  std::vector<Refusal> take() {
    std::lock_guard lock(mutex_);
    // Hands over the list and leaves an empty one, so a test can also call this first to discard
    // what earlier tests logged.
    return std::exchange(refusals_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Refusal> refusals_;
};

struct CapCase {
  const char* name;
  plx::fixtures::ZipItem entry;
  const char* error;
};
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class PluginZipSizeCap : public ::testing::TestWithParam<CapCase> {};

constexpr std::uint64_t kTestCap = std::uint64_t{4} << 20;

TEST_P(PluginZipSizeCap, RefusesThePackageAndRemovesItsCache) {
  auto& refusals = LimitRefusals::installed();
  refusals.take();
  ScratchDir scratch;
  const fs::path plugins = scratch.path() / "plugins";
  fs::create_directories(plugins);
  const fs::path zip = plugins / "big.zip";
  // The manifest and library add only 18 bytes, so the entry from the test case alone decides
  // whether the cap is passed.
  plx::fixtures::write_stored_zip(
      zip, {{"plugin.json", R"({"path":"lib.so"})"}, {"lib.so", "x"}, GetParam().entry});

  EXPECT_FALSE(plx::core::prepare_zip_plugin(fs::directory_entry(zip), kTestCap));
  EXPECT_FALSE(fs::exists(plugins / ".cache/big"));
  auto logged = refusals.take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message, "Plugin ZIP is larger than the extraction limit of 4 MiB, skipping");
  EXPECT_EQ(logged[0].zip, zip.string());
  EXPECT_EQ(logged[0].error, GetParam().error);

  // Below the cache folder, nothing grows past the cap before the refusal.
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  // A direct call leaves the cache folder in place, unlike prepare_zip_plugin, so what was written
  // before the refusal can be measured.
  auto extracted = extract_plugin_zip(zip, cache, kTestCap);
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().failure, PackageFailure::TooLarge);
  std::uint64_t written = 0;
  for (const auto& file : fs::recursive_directory_iterator(cache)) {
    if (file.is_regular_file()) written += file.file_size();
  }
  EXPECT_LE(written, kTestCap);
}

// The first total is 1 + 128 * 65538 = 8388865 bytes of zeros, plus 17 for the manifest and 1 for
// the library, giving 8388883. The second package declares only 1024 + 18 = 1042 bytes, below the
// cap, so the refusal has to come from counting the 16777729 bytes as they unpack.
INSTANTIATE_TEST_SUITE_P(
    Entries, PluginZipSizeCap,
    ::testing::Values(
        // 8 MiB that say so: refused before anything is unpacked.
        CapCase{"declared_over_the_cap", deflate64_item("zeros.bin", zeros(128, true)),
                "the entries declare 8388883 bytes"},
        // A kilobyte by its header, 16 MiB in fact: stopped while it unpacks.
        CapCase{"unpacks_past_a_small_declared_size",
                [] {
                  auto item = deflate64_item("zeros.bin", zeros(256, false));
                  item.declared_size = 1024;
                  return item;
                }(),
                "the entries unpack to more than the limit"}),
    [](const auto& info) { return std::string(info.param.name); });

// A package with a real library, a manifest, a nested file and enough text to compress.
fs::path make_package_source(const fs::path& root) {
  const fs::path src = root / "src";
  fs::create_directories(src / "assets/deep");
  fs::copy_file(plx::fixtures::fixture_path("plx_fixture_echo_v2"), src / "echo.so");
  write_file(src / "plugin.json", R"({"id":"echo","path":"echo.so"})");
  std::string text;
  // The numbers repeat after 1000 lines, which gives every method something to compress while
  // neighbouring lines still differ.
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
  write_file(src / "assets/deep/words.txt", text);
  return src;
}

class PluginZipMethod : public ::testing::TestWithParam<const char*> {};

TEST_P(PluginZipMethod, ExtractsEveryFileByteForByte) {
  ScratchDir scratch;
  const fs::path src = make_package_source(scratch.path());
  const fs::path zip = scratch.path() / "echo.zip";
  // The method is given by its 7zz name. A missing tool or an unsupported method skips the case
  // instead of failing it.
  if (!run_tool(src, {"7zz", "a", "-tzip", std::string("-mm=") + GetParam(), zip.string(), "."})) {
    GTEST_SKIP() << "7zz cannot write " << GetParam();
  }
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  for (const char* file : {"echo.so", "plugin.json", "assets/deep/words.txt"}) {
    EXPECT_EQ(read_file(cache / file), read_file(src / file)) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, PluginZipMethod,
                         ::testing::Values("Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "PPMd",
                                           "XZ"));

// No archive tool in Debian writes zstd ZIP entries (method 93), so the test compresses one itself.
TEST(PluginZipEntries, ZstdEntryExtractsByteForByte) {
  ScratchDir scratch;
  const fs::path src = make_package_source(scratch.path());
  const std::string library = read_file(src / "echo.so");
  // The buffer starts at zstd's worst-case size and is cut to the real length below; otherwise the
  // entry would carry trailing zero bytes.
  std::string packed(ZSTD_compressBound(library.size()), '\0');
  const std::size_t n = ZSTD_compress(packed.data(), packed.size(), library.data(), library.size(), 3);
  ASSERT_FALSE(ZSTD_isError(n));
  packed.resize(n);
  const fs::path zip = scratch.path() / "echo.zip";
  plx::fixtures::write_stored_zip(
      zip, {{.name = "plugin.json", .data = read_file(src / "plugin.json")},
            {.name = "echo.so", .data = library, .method = 93, .compressed = packed}});
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  EXPECT_EQ(read_file(cache / "echo.so"), library);
  EXPECT_EQ(read_file(cache / "plugin.json"), read_file(src / "plugin.json"));
}

TEST(PluginZipEntries, EncryptedEntryIsSkippedAndTheRestExtracted) {
  ScratchDir scratch;
  const fs::path src = make_package_source(scratch.path());
  const fs::path zip = scratch.path() / "mixed.zip";
  ASSERT_TRUE(run_tool(src, {"7zz", "a", "-tzip", zip.string(), "plugin.json"}));
  // The second run adds to the same archive, so only echo.so is encrypted while plugin.json stays
  // readable.
  ASSERT_TRUE(run_tool(src, {"7zz", "a", "-tzip", "-psecret", zip.string(), "echo.so"}));
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  EXPECT_EQ(read_file(cache / "plugin.json"), read_file(src / "plugin.json"));
  EXPECT_FALSE(fs::exists(cache / "echo.so"));
}

TEST(PluginZipEntries, FolderEntriesOfZipAreCreated) {
  ScratchDir scratch;
  const fs::path src = make_package_source(scratch.path());
  // No file lies in this folder, so only its own entry in the archive can make it appear in the
  // cache.
  fs::create_directories(src / "empty");
  const fs::path zip = scratch.path() / "folders.zip";
  ASSERT_TRUE(run_tool(src, {"zip", "-r", zip.string(), "."}));
  const fs::path cache = scratch.path() / "cache";
  fs::create_directories(cache);
  ASSERT_TRUE(extract_plugin_zip(zip, cache));
  EXPECT_TRUE(fs::is_directory(cache / "empty"));
  EXPECT_EQ(read_file(cache / "assets/deep/words.txt"), read_file(src / "assets/deep/words.txt"));
}

}  // namespace
