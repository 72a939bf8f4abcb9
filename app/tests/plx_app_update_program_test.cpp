// Black-box runs of the Plenicast program against the local test registry:
// a whole host update in a sandbox folder (download, apply, exit 0, the
// helper's replacement and start of the new build, the files removed, those
// of an earlier run too), the refusal of an install folder the host cannot
// write.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <plx/fixtures/registry/test_registry.hpp>
#include <plx/fixtures/zip_writer.hpp>
#include <string>
#include <vector>

#include "program_harness.hpp"

namespace {

using namespace program_harness;
using plx::fixtures::Answer;
using plx::fixtures::TestRegistry;
using ::testing::HasSubstr;

std::string sha256_hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// The probe page: downloads 0.9.0 on "beta", waits `pause_ms`, tries a path
// of its own, then applies the downloaded package; reports each step.
std::string update_page(const std::string& sha256, int pause_ms) {
  return fmt::format(R"(<!doctype html><meta charset="utf-8"><script>
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", {{ level: "info", message }});
async function probe() {{
  const zipPath = await plx.invoke("download_core_update", {{ version: "0.9.0", channel: "beta", sha256: "{}" }});
  report("probe downloaded " + zipPath);
  await new Promise((done) => setTimeout(done, {}));
  await plx.invoke("apply_core_update", {{ zipPath: zipPath + ".other" }}).catch((e) => report("probe refused " + e));
  try {{
    report("probe applied " + JSON.stringify(await plx.invoke("apply_core_update", {{ zipPath }})));
  }} catch (e) {{ report("probe apply failed " + e); }}
}}
probe().catch((e) => report("probe failed " + e));
</script>)",
                     sha256, pause_ms);
}

class UpdateProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // An install folder whose path a shell would take apart.
    sandbox_ = folder_ / "it's a \"sandbox\" $(touch pwned) [x]";
    fs::create_directory(sandbox_);
    fs::permissions(sandbox_, fs::perms(0755));
    sandbox_exe_ = sandbox_ / "Plenicast";
    fs::copy_file(exe_, sandbox_exe_);
    fs::copy_file(PLX_UPDATE_HELPER, sandbox_ / "plx-update-helper");
    tmp_ = scratch_ / "tmp";
    fs::create_directory(tmp_);
    // The package: the stand-in as the new build, inside a top-level folder.
    standin_ = read_file(PLX_UPDATE_STANDIN);
    const fs::path zip = scratch_ / "package.zip";
    plx::fixtures::write_stored_zip(
        zip, {{"plenicast-0.9.0/", ""}, {"plenicast-0.9.0/Plenicast", standin_}, {"README", "x"}});
    package_ = read_file(zip);
    registry_->put_file("/api/plx/core/0.9.0/beta/download", package_);
  }

  std::vector<std::string> hooks(const fs::path& page, const fs::path& tmp) const {
    return {"PLX_TEST_PAGE_URL=file://" + page.string(),
            "PLX_TEST_REGISTRY_URL=" + registry_->origin(),
            "PLX_TEST_REGISTRY_CA_FILE=" + registry_->ca_file().string(), "TMPDIR=" + tmp.string()};
  }
  fs::path write_page(int pause_ms) const {
    const fs::path page = scratch_ / "update.html";
    std::ofstream(page) << update_page(sha256_hex(package_), pause_ms);
    return page;
  }
  // Every update file or folder left below `tmp`.
  static std::vector<std::string> update_files(const fs::path& tmp) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(tmp)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("plx-")) out.push_back(fs::relative(entry.path(), tmp).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  ~UpdateProgramTest() override {
    registry_.reset();
    std::error_code ec;
    fs::remove_all(registry_dir_, ec);
  }

  // The registry's own folder: the harness's scratch folder is made later, in SetUp.
  fs::path registry_dir_ = make_temp_dir("plx_update_registry_");
  std::unique_ptr<TestRegistry> registry_ =
      std::make_unique<TestRegistry>(registry_dir_, TestRegistry::Root(registry_dir_ / "root"));
  fs::path sandbox_, sandbox_exe_, tmp_;
  std::string standin_, package_;
};

TEST_F(UpdateProgramTest, AnUpdateReplacesTheExecutableAndStartsTheNewBuild) {
  // An update folder that an earlier run left behind.
  const fs::path abandoned = tmp_ / fmt::format("plenicast-{}", geteuid()) / "plx-update-Ab3dE9";
  fs::create_directories(abandoned);
  fs::permissions(abandoned.parent_path(), fs::perms(0700));
  std::ofstream(abandoned / "plx-core-0.8.20-beta.zip") << "an older package";
  const fs::path page = write_page(0);
  Child program({sandbox_exe_.string()}, environment(true, hooks(page, tmp_)),
                scratch_ / "run.log");
  const auto status = program.wait(kArrivalWait);
  const std::string text = read_file(scratch_ / "run.log");
  ASSERT_TRUE(exited_with(status, 0)) << text;
  EXPECT_THAT(text, HasSubstr("probe downloaded " + tmp_.string()));
  EXPECT_THAT(text, HasSubstr("probe refused Update ZIP not verified in this run: "));
  EXPECT_THAT(text, HasSubstr("Core update script launched, exiting plx"));
  EXPECT_THAT(text, HasSubstr("Actor system stopped"));

  const fs::path report = sandbox_ / "standin-report.txt";
  const auto end = Clock::now() + kArrivalWait;
  // The stand-in's report is whole once its last line, the marker, is there.
  while (!read_file(report).ends_with("marker=the new build ran\n") && Clock::now() < end)
    std::this_thread::sleep_for(50ms);
  // The new build holds no descriptor of the old host's beyond 0-2.
  EXPECT_EQ(read_file(report), "arg=" + sandbox_exe_.string() +
                                   "\ncwd=" + fs::current_path().string() +
                                   "\ndescriptors=\nmarker=the new build ran\n");
  EXPECT_EQ(read_file(sandbox_exe_), standin_);
  struct stat st {};
  ASSERT_EQ(lstat(sandbox_exe_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // The package, the unpacked folder, the run's update folder and the earlier
  // run's are gone.
  std::vector<std::string> left;
  for (const auto gone = Clock::now() + kArrivalWait; !(left = update_files(tmp_)).empty() && Clock::now() < gone;)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  EXPECT_FALSE(fs::exists(sandbox_ / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(UpdateProgramTest, AnInstallFolderTheHostCannotWriteIsRefusedBeforeAnythingChanges) {
  // Tests run as root, whom permission bits do not stop: the host runs as
  // "nobody", in a folder of its own until the package is downloaded; then
  // the folder is handed to root.
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const fs::path home = scratch_ / "nobody";
  for (const fs::path& dir : {home, home / "runtime", home / "tmp"}) {
    fs::create_directories(dir);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  }
  fs::permissions(home / "runtime", fs::perms(0700));
  fs::permissions(scratch_, fs::perms(0755));
  fs::permissions(registry_->ca_file().parent_path(), fs::perms(0755));  // its CA file
  ASSERT_EQ(chown(sandbox_.c_str(), 65534, 65534), 0);
  const std::string original = read_file(sandbox_exe_);

  const fs::path page = write_page(3000);
  std::vector<std::string> env = hooks(page, home / "tmp");
  env.insert(env.end(), {"PATH=/usr/bin:/bin", "HOME=" + home.string(),
                         "XDG_RUNTIME_DIR=" + (home / "runtime").string(), "GDK_BACKEND=x11",
                         "DISPLAY=" + xvfb_->display()});
  Child program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                 sandbox_exe_.string()},
                env, scratch_ / "nobody.log");
  auto output = [&] { return read_file(scratch_ / "nobody.log"); };
  auto wait_for = [&](const std::string& line) {
    const auto end = Clock::now() + kArrivalWait;
    while (Clock::now() < end) {
      if (output().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  ASSERT_TRUE(wait_for("probe downloaded ")) << output();
  ASSERT_EQ(chown(sandbox_.c_str(), 0, 0), 0);
  ASSERT_TRUE(wait_for("probe apply failed ")) << output();
  EXPECT_THAT(
      output(),
      HasSubstr("probe apply failed Update requires write permission to install directory (" +
                sandbox_.string() + "): Permission denied"));
  EXPECT_FALSE(program.wait(0s).has_value()) << "the host keeps running";
  EXPECT_EQ(read_file(sandbox_exe_), original);
  const auto left = update_files(home / "tmp");
  ASSERT_EQ(left.size(), 2u) << ::testing::PrintToString(
      left);  // the run's folder and the package in it
  EXPECT_TRUE(left[1].ends_with("/plx-core-0.9.0-beta.zip")) << left[1];

  ASSERT_TRUE(close_window(xvfb_->display(), title)) << output();
  EXPECT_TRUE(exited_with(program.wait(kArrivalWait), 0)) << output();
  EXPECT_FALSE(fs::exists(sandbox_ / "standin-report.txt"));
}

}  // namespace
