// The host update's download and apply up to the helper's start, against the
// local test registry: the package's name and folder, refused names, digest
// checks, the record of verified packages, what the unpacking takes, and the
// start-up sweep of update folders that earlier runs left behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <functional>
#include <plx/fixtures/registry/connect_proxy.hpp>
#include <plx/fixtures/registry/test_registry.hpp>
#include <plx/fixtures/scratch.hpp>
#include <plx/fixtures/zip_writer.hpp>
#include <plx/platform/os/folders.hpp>
#include <set>
#include <string>
#include <vector>

#include "plx/app/commands/commands.hpp"
#include "plx/app/updates/core_update.hpp"

namespace plx::app {
namespace {

namespace fs = std::filesystem;
using fixtures::Answer;
using fixtures::TestRegistry;
using fixtures::ZipItem;
using json = nlohmann::json;

// Gives the digest as lower-case hex, two digits a byte: the byte 10 becomes "0a", not "a", so a
// SHA-256 digest has 64 characters. EVP_Digest sets `size`, which bounds the loop instead of the
// larger buffer.
std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Keeps exit requests in the order they come and drops emitted events, so a test can tell whether
// a command asked the program to quit.
class ExitRecordingPage final : public PageSink {
 public:
  void emit(std::string_view, const PageJson&) override {}
  void request_exit(int code) override { exits.push_back(code); }
  std::vector<int> exits;
};

// Runs the update commands against the test registry, with the update files
// of one run.
class CoreUpdateTest : public ::testing::Test {
 protected:
  // The registry is set on `made` before the move, since the shared host is const from then on.
  // The members used here are declared above `host_` and so exist already, and TMPDIR points into
  // the scratch folder before the host is made.
  CoreUpdateTest() {
    CommandHost made{AppState{}, scratch_.path() / "settings", page_, context_.get_executor()};
    made.registry = RegistryAccess{registry_.origin(), registry_.ca_file()};
    host_ = std::make_shared<const CommandHost>(std::move(made));
  }

  // Turns the callback form of a command into a plain return value. The callback writes to a local
  // by reference, which is sound only because the context runs here until it has no work left. A
  // command that has not answered by then fails the test and yields the error "unsettled", so the
  // caller can still read a result.
  CommandResult call(const std::string& name, json args) {
    std::optional<CommandResult> result;
    dispatch_command(
        host_, CommandCall{name, std::move(args), [&](CommandResult r) { result = std::move(r); }});
    context_.run();
    // A context that ran out of work counts as stopped. Without the restart, run() for the next
    // command of the same test would return at once.
    context_.restart();
    EXPECT_TRUE(result.has_value()) << name << " never settled";
    return result.value_or(std::unexpected(std::string("unsettled")));
  }
  CommandResult download(const std::string& version, const std::string& channel,
                         const std::string& sha256) {
    return call("download_core_update",
                {{"version", version}, {"channel", channel}, {"sha256", sha256}});
  }

  // Declared first because the members below take its path as they are built; it is also destroyed
  // after them.
  fixtures::ScratchDir scratch_;
  // The update files are made below this test's own temporary folder.
  fixtures::ScopedEnv tmpdir_{"TMPDIR", scratch_.path().c_str()};
  TestRegistry registry_{scratch_.path(), TestRegistry::Root(scratch_.path() / "root")};
  boost::asio::io_context context_;
  std::shared_ptr<ExitRecordingPage> page_ = std::make_shared<ExitRecordingPage>();
  std::shared_ptr<const CommandHost> host_;
};

// Walks a table of registry answers against the running version 0.8.19. A pre-release sorts below
// its own release, so 0.9.0-beta.1 is offered but 0.8.19-rc.1 is not. A 404 means "no update" with
// a JSON content type and is an error with an HTML one.
TEST_F(CoreUpdateTest, TheUpdateCheckOffersOnlyALaterBuildOnBeta) {
  // Only the version differs between these answers, so the comparison with the running version
  // decides the outcome.
  auto offer = [](const std::string& version) {
    return Answer::json(
        R"({"version":")" + version +
        R"(","channel":"beta","fileName":"p.zip","sha256":"ab","uploadedAt":"2026-01-02T03:04:05Z"})");
  };
  const struct {
    const char* name;
    Answer answer;
    std::string result;  // the answer's text, or the rejection
  } cases[] = {
      {"a later build", offer("0.8.20"),
       R"({"version":"0.8.20","channel":"beta","fileName":"p.zip","sha256":"ab","uploadedAt":"2026-01-02T03:04:05Z"})"},
      {"a pre-release of a later version", offer("0.9.0-beta.1"), "offer"},
      {"build metadata orders after", offer("0.8.19+2"), "offer"},
      {"the running version", offer("0.8.19"), "null"},
      {"an older one", offer("0.8.18"), "null"},
      {"a pre-release of the running version", offer("0.8.19-rc.1"), "null"},
      {"404 with a JSON type", Answer::with_body(404, "application/json; charset=utf-8", "{}"),
       "null"},
      {"two numbers only", offer("0.9"), "Failed to check for updates: Failed to parse version: "},
      {"a leading v", offer("v0.9.0"), "Failed to check for updates: Failed to parse version: "},
      {"404 with an HTML type", Answer::with_body(404, "text/html", "<p>"),
       "Failed to check for updates: HTTP request failed: HTTP status client error (404 Not Found) "
       "for url ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    registry_.answer_at("/api/plx/core/latest/beta", c.answer);
    auto result = call("check_for_updates", json::object());
    // `result` is read in three ways: "offer" accepts any JSON object, a text that starts with
    // "Failed" is the beginning of the expected rejection, and anything else must equal the whole
    // answer.
    if (c.result == "offer") {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_TRUE(result->value().is_object()) << *result;
    } else if (c.result.starts_with("Failed")) {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().starts_with(c.result)) << result.error();
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->text(), c.result);
    }
  }
  // Each case sent its own request; the first is enough to check the path and the version header.
  const auto requests = registry_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].target, "/api/plx/core/latest/beta");
  EXPECT_EQ(requests[0].header("current-version"), "0.8.19");
}

// Both rounds ask for the same version and channel, hence the same file name, with contents of
// different length. The second round would show stale bytes or a stale digest if the first package
// were still in place.
TEST_F(CoreUpdateTest, TheVerifiedPackageLiesInAPrivateFolderOfTheRunAndADownloadReplacesIt) {
  for (const std::string content : {"first package", "second, longer package"}) {
    registry_.put_file("/api/plx/core/0.9.0/beta/download", content);
    auto result = download("0.9.0", "beta", sha256_hex(content));
    ASSERT_TRUE(result.has_value()) << result.error();
    const fs::path package = result->value().get<std::string>();
    EXPECT_EQ(package.filename(), "plx-core-0.9.0-beta.zip");
    EXPECT_EQ(fixtures::read_file(package), content);
    struct stat st {};
    // lstat does not follow a link, so a symbolic link to a folder would fail the next check. The
    // mask 0777 leaves just the permission bits, and 0700 means that the owner alone may list or
    // enter the folder.
    ASSERT_EQ(::lstat(package.parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(package.parent_path().filename().string().starts_with("plx-update-")) << package;
    EXPECT_EQ(host_->core_update_files->verified_digest(package), sha256_hex(content));
  }
  // An upper-case digest matches too.
  auto upper = sha256_hex("second, longer package");
  // The cast matters because toupper is undefined for negative char values. Digits stay as they
  // are; "ab" becomes "AB".
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(download("0.9.0", "beta", upper).has_value());
}

// The bad part is sometimes the version and sometimes the channel, so the check uses the shared
// beginning of both messages. The digest "ab" plays no part, as the refusal comes before anything
// is downloaded.
TEST_F(CoreUpdateTest, VersionsAndChannelsThatAreNoPlainNameAreRefusedBeforeAnyRequest) {
  // The NUL case needs its explicit length of 5: built from the bare literal, the string would end
  // at "1.0" and be an acceptable version.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.0/../x", "beta"},
      {"../", "beta"},
      {"1.0", "a\\b"},
      {"", "beta"},
      {".", "beta"},
      {"1.0", ".."},
      {std::string("1.0\0x", 5), "beta"},
      {"1.0\n", "beta"},
  };
  for (const auto& [version, channel] : cases) {
    auto result = download(version, channel, "ab");
    // dump() escapes the NUL and the newline, which keeps the failure message readable.
    ASSERT_FALSE(result.has_value()) << json(version).dump() << ' ' << channel;
    EXPECT_TRUE(result.error().starts_with("Invalid update ")) << result.error();
  }
  EXPECT_TRUE(registry_.requests().empty());
}

TEST_F(CoreUpdateTest, DownloadFailuresNameTheirStep) {
  // Only 0.9.0 is served, so the case that asks for 0.9.1 fails in the download step and never
  // reaches the digest check.
  registry_.put_file("/api/plx/core/0.9.0/beta/download", "abc");
  const struct {
    const char* name;
    std::string version;
    std::string sha256;
    std::string error;
  } cases[] = {
      {"an empty digest never matches", "0.9.0", "",
       "Failed to verify update package checksum: Checksum mismatch: expected , got " +
           sha256_hex("abc")},
      {"a wrong digest", "0.9.0", sha256_hex("x"),
       "Failed to verify update package checksum: Checksum mismatch: expected " + sha256_hex("x") +
           ", got " + sha256_hex("abc")},
      {"no such package", "0.9.1", sha256_hex("abc"), "Failed to download update package: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = download(c.version, "beta", c.sha256);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(c.error)) << result.error();
  }
  // A failed check leaves nothing verified, also where a verified package lay before.
  ASSERT_TRUE(download("0.9.0", "beta", sha256_hex("abc")).has_value());
  // The same bytes are fetched again with a digest that cannot match. The record made by the
  // successful download just before must be gone afterwards, or apply would still accept the path.
  ASSERT_FALSE(download("0.9.0", "beta", "").has_value());
  auto package = host_->core_update_files->package_path("0.9.0", "beta");
  EXPECT_FALSE(host_->core_update_files->verified_digest(*package).has_value());
}

TEST_F(CoreUpdateTest, ApplyTakesOnlyThePackageVerifiedInThisRun) {
  const fs::path elsewhere = scratch_.path() / "elsewhere.zip";
  // The archive is well formed, so what it lacks is the record of a verified download. The empty
  // exit list then shows that a refused apply leaves the program running.
  fixtures::write_stored_zip(elsewhere, {{"plx_app_core_update_tests", "x"}});
  auto result = call("apply_core_update", {{"zipPath", elsewhere.string()}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Update ZIP not verified in this run: " + elsewhere.string());
  EXPECT_TRUE(page_->exits.empty());
}

// The apply's steps for an executable of the test's own, with the helper's
// start recorded instead of made.
class PrepareUpdateTest : public ::testing::Test {
 public:
  // Each test gets a new fixture, but the two statics live as long as the process, so a launch or
  // a failure flag of an earlier test has to be cleared here.
  PrepareUpdateTest() {
    fs::create_directories(install_dir());
    fixtures::write_file(executable(), "old build");
    launched().reset();
    failing_launch() = false;
  }
  fs::path install_dir() const { return scratch_.path() / "install"; }
  fs::path executable() const { return install_dir() / "Plenicast"; }

  // A verified package with these entries.
  fs::path package(const std::vector<ZipItem>& items) {
    // Does by hand what a download leaves behind: the archive at the path `files_` assigns, and
    // the digest of its bytes on record. Repeated calls write to the same version and channel, so
    // a later package takes the place of an earlier one.
    auto path = files_.package_path("0.9.0", "beta");
    fixtures::write_stored_zip(*path, items);
    files_.record_verified(*path, sha256_hex(fixtures::read_file(*path)));
    return *path;
  }
  std::expected<void, std::string> prepare(const fs::path& zip) {
    return prepare_core_update({executable(), zip.string(), &files_, &record_launch});
  }
  fs::path extraction() { return *files_.extraction_folder(); }

  // record_launch is a static function with no fixture to write to, so what it records and the
  // failure it should play are kept in function-local statics.
  static std::optional<HelperLaunch>& launched() {
    static std::optional<HelperLaunch> value;
    return value;
  }
  static bool& failing_launch() {
    static bool value = false;
    return value;
  }
  static std::expected<void, std::string> record_launch(const HelperLaunch& launch) {
    // Returns before anything is stored, so a launch that failed leaves launched() empty.
    if (failing_launch()) return std::unexpected(std::string("No such file or directory"));
    launched() = launch;
    return {};
  }

  // These members are public because the lambdas in the failure table reach them through a
  // PrepareUpdateTest reference, which protected access would not allow.
  fixtures::ScratchDir scratch_;
  fixtures::ScopedEnv tmpdir_{"TMPDIR", scratch_.path().c_str()};
  CoreUpdateFiles files_;
};

TEST_F(PrepareUpdateTest, TheNewExecutableIsFoundBelowUnsafeEntriesThatAreSkipped) {
  // Relative to the extraction folder, "/rooted" becomes "rooted" and "a/../b" becomes "b", while
  // "../escaped" would land beside the folder and is left out. The link bears the wanted name at
  // the top level, so the search has to pass it by and go on to build/Plenicast.
  const fs::path zip = package({
      {"../escaped", "climbs out"},
      {"/rooted", "below the folder"},
      {"a/../b", "stays inside"},
      {"Plenicast", "/bin/sh", true},  // a link is never made, nor found
      {"build/plenicast", "wrong letter case"},
      {"build/Plenicast", "new build"},
  });
  ASSERT_TRUE(prepare(zip).has_value());
  ASSERT_TRUE(launched().has_value());
  const fs::path folder = extraction();
  EXPECT_EQ(launched()->new_executable, folder / "build" / "Plenicast");
  EXPECT_EQ(fixtures::read_file(launched()->new_executable), "new build");
  EXPECT_EQ(launched()->helper, install_dir() / "plx-update-helper");
  EXPECT_EQ(launched()->executable, executable());
  EXPECT_EQ(launched()->package, zip);
  EXPECT_EQ(launched()->extraction_folder, folder);
  EXPECT_EQ(fixtures::read_file(folder / "rooted"), "below the folder");
  EXPECT_EQ(fixtures::read_file(folder / "b"), "stays inside");
  // symlink_status looks at the link itself. A plain exists() follows it, and would report a
  // dangling link as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "Plenicast")));
  EXPECT_FALSE(fs::exists(folder.parent_path() / "escaped"));
  // Preparing only unpacks and starts the helper; the installed executable is still untouched when
  // it returns.
  EXPECT_EQ(fixtures::read_file(executable()), "old build");
  EXPECT_FALSE(fs::exists(install_dir() / ".plx_write_probe.tmp"));
}

TEST_F(PrepareUpdateTest, FailuresKeepTheRunningBuildAndThePackage) {
  const struct {
    const char* name;
    // `arrange` builds the package through the fixture and returns its path; `error` receives that
    // path because one of the messages quotes it.
    std::function<fs::path(PrepareUpdateTest&)> arrange;
    std::function<std::string(const fs::path&)> error;
    // True where unpacking itself breaks off: a bad entry, an unreadable archive, a folder blocked
    // by a file. A missing executable or a helper that does not start comes after the unpacking,
    // and there the folder is expected to be gone.
    bool extraction_left = false;
  } cases[] = {
      {"the verified package is gone",
       [](PrepareUpdateTest& t) {
         // The digest stays on record after the file is removed, so the failure is about the
         // absent file and not about a missing verification.
         auto zip = t.package({{"Plenicast", "new"}});
         fs::remove(zip);
         return zip;
       },
       [](const fs::path& zip) { return "Update ZIP not found: " + zip.string(); }},
      {"the package changed on disk after its download",
       [](PrepareUpdateTest& t) {
         auto zip = t.package({{"Plenicast", "new"}});
         // Written without a new record, so the digest on file still belongs to the first
         // contents.
         fixtures::write_stored_zip(zip, {{"Plenicast", "something else"}});
         return zip;
       },
       [](const fs::path&) {
         return std::string(
             "Failed to verify update package checksum: Checksum mismatch: expected ");
       }},
      {"no executable of this name",
       [](PrepareUpdateTest& t) {
         // The name has to match exactly: neither another letter case nor an added ".exe" counts.
         return t.package({{"plenicast", "new"}, {"other/Plenicast.exe", "new"}});
       },
       [](const fs::path&) { return std::string("Plenicast not found in update package"); }},
      {"an entry that does not match its checksum",
       [](PrepareUpdateTest& t) {
         auto zip = t.package({{"Plenicast", "new build"}});
         std::string bytes = fixtures::read_file(zip);
         bytes[bytes.find("new build")] = 'N';  // the stored data no longer matches its CRC-32
         fixtures::write_file(zip, bytes);
         // The altered bytes get a matching digest on record. Otherwise the digest check would
         // stop the run before any entry is unpacked.
         t.files_.record_verified(zip, sha256_hex(bytes));
         return zip;
       },
       [](const fs::path&) { return std::string("Failed to extract ZIP entry: "); }, true},
      {"the helper cannot start",
       [](PrepareUpdateTest& t) {
         failing_launch() = true;
         return t.package({{"Plenicast", "new"}});
       },
       [](const fs::path&) {
         return std::string("Failed to launch update script: No such file or directory");
       }},
      {"not a ZIP archive",
       [](PrepareUpdateTest& t) {
         auto zip = *t.files_.package_path("0.9.0", "beta");
         fixtures::write_file(zip, "not a zip");
         t.files_.record_verified(zip, sha256_hex("not a zip"));
         return zip;
       },
       [](const fs::path&) { return std::string("Failed to read ZIP archive: "); }, true},
      {"a folder entry where a file of that name was unpacked",
       [](PrepareUpdateTest& t) {
         // The order of entries matters: "build" is already a plain file when "build/" asks for a
         // folder at the same place.
         return t.package({{"build", "a file"}, {"build/", ""}, {"Plenicast", "new"}});
       },
       [](const fs::path&) { return std::string("Failed to create directory: Not a directory"); },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the launch and the failure flag are cleared before
    // `arrange`, which may set the flag again.
    launched().reset();
    failing_launch() = false;
    const fs::path zip = c.arrange(*this);
    // Taken after `arrange` and before the run: a package that was already gone must stay gone,
    // and one that was there must survive the failure.
    const bool existed = fs::exists(zip);
    auto result = prepare(zip);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(c.error(zip))) << result.error();
    EXPECT_FALSE(launched().has_value());
    EXPECT_EQ(fixtures::read_file(executable()), "old build");
    EXPECT_EQ(fs::exists(zip), existed);
    EXPECT_EQ(fs::exists(extraction()), c.extraction_left);
    // Without this, a folder left by one case would be counted against the next one's
    // `extraction_left`.
    fs::remove_all(extraction());
  }
}

TEST(AbandonedUpdateFolders, OnlyFoldersNobodyHoldsAreRemovedAndNoLinkIsFollowed) {
  fixtures::ScratchDir scratch;
  fixtures::ScopedEnv tmpdir{"TMPDIR", scratch.path().c_str()};
  const fs::path base = platform::os::private_temp_base().value();
  const fs::path outside = scratch.path() / "outside";
  fixtures::write_file(outside / "keep", "not ours");
  // Lists the names directly below the base as a set, so comparing it with `kept` shows both a
  // folder wrongly removed and one wrongly left.
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(base)) out.insert(entry.path().filename());
    return out;
  };

  // Left by runs that ended: one by an earlier build, with a package and an
  // unpacked folder holding a link out, and one of this build.
  const fs::path earlier = base / "plx-update-Ab3dE9";
  fixtures::write_file(earlier / "plx-core-0.9.0-beta.zip", "package");
  fs::create_directories(earlier / "plx-update-extracted-7" / "build");
  // If the removal followed this link, the file "keep" outside the base would be deleted, which is
  // checked after the sweep.
  fs::create_directory_symlink(outside, earlier / "plx-update-extracted-7" / "link");
  {
    // The inner scope ends this object before the sweep, while `running` below lives to the end of
    // the test.
    CoreUpdateFiles ended;
    ASSERT_TRUE(ended.package_path("0.9.0", "beta").has_value());
  }
  // Held by a running host, and by a helper whose host has ended.
  CoreUpdateFiles running;
  const fs::path hosts = running.folder().value();
  const fs::path helpers = base / "plx-update-Hq81xZ";
  fs::create_directory(helpers);
  // The lock is taken on the folder itself and belongs to this open descriptor. flock conflicts
  // between separate opens even within one process, so the test can play the helper while the
  // sweep runs in the same process.
  const int helper_lock = ::open(helpers.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(helper_lock, LOCK_SH), 0);
  // Not ours to remove: a link of that form, a file, other names, another
  // user's folder.
  std::set<std::string> kept = {hosts.filename(),    helpers.filename(), "plx-update-Lnk001",
                                "plx-update-File01", "plx-updater",      "plx-update-longer-name"};
  fs::create_directory_symlink(outside, base / "plx-update-Lnk001");
  fixtures::write_file(base / "plx-update-File01", "a file");
  fs::create_directory(base / "plx-updater");
  fs::create_directory(base / "plx-update-longer-name");
  // Only root may give a folder to another user, so without root this case is left out of both the
  // folder and the expected names.
  if (::geteuid() == 0) {
    fs::create_directory(base / "plx-update-Other1");
    ASSERT_EQ(::chown((base / "plx-update-Other1").c_str(), 65534, 65534), 0);
    kept.insert("plx-update-Other1");
  }

  remove_abandoned_update_folders();
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(fixtures::read_file(outside / "keep"), "not ours");
  // The host whose folder was spared can still place a package after the sweep.
  EXPECT_TRUE(running.package_path("0.9.0", "beta").has_value());

  // Once the helper has ended too, its folder goes at the next start.
  ::close(helper_lock);
  // Closing the descriptor released the lock, the one thing that changed since the first sweep, so
  // exactly one name fewer is expected.
  remove_abandoned_update_folders();
  kept.erase(helpers.filename());
  EXPECT_EQ(names(), kept);
}

}  // namespace
}  // namespace plx::app
