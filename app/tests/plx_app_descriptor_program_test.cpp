// Black-box run of the Plenicast program that reaches the network in every way it does: the
// start-up registry check, a plugin install from the registry and a log upload. While each
// request is open (the local registry looks before it answers) and once the page's web
// processes run, none of the program's sockets, pipes or files is left open across exec, and
// no web process holds one.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <plx/fixtures/descriptors.hpp>
#include <plx/fixtures/registry/test_registry.hpp>
#include <plx/log_core/log_upload.hpp>
#include <string>

#include "program_harness.hpp"
#include "registry_plugins.hpp"

namespace {

using namespace program_harness;
using plx::fixtures::Answer;
using plx::fixtures::TestRegistry;
namespace testing = plx::app::testing;

// Installs the echo plugin once the page runs (its web process started), and says when it is in.
constexpr const char* kInstallScript = R"((() => {
const plx = window.__PLX__;
const report = (message) => plx.invoke("frontend_trace", { level: "info", message });
plx.invoke("install_registry_plugin", { pluginId: "echo", version: "1.0.0", channel: "stable" })
  .then((answer) => report("probe installed " + JSON.stringify(answer)))
  .catch((e) => report("probe failed " + e));
})();
)";

class DescriptorProgramTest : public ProgramTest {};

TEST_F(DescriptorProgramTest, NoSocketPipeOrFileOfTheHostOutlivesAnExecOrReachesItsWebProcesses) {
  fs::create_directories(scratch_ / "registry");
  TestRegistry registry(scratch_ / "registry", TestRegistry::Root(scratch_ / "root"));
  testing::publish_echo(registry.root());
  // Refused: the records stay unsent, so the next run's first pass has something to send.
  const std::string upload_path(plx::log_core::log_upload_path);
  registry.answer_at(upload_path, Answer::status_only(503));

  // Every request is looked at while the program's connection waits for its answer.
  plx::fixtures::DescriptorWatch watch;
  std::atomic<int> uploads{0};
  std::atomic<bool> downloaded{false};
  registry.on_request([&](const plx::fixtures::ReceivedRequest& request) {
    watch.look(request.method + " " + request.target);
    if (request.target == upload_path) ++uploads;
    if (request.target.ends_with("/download")) downloaded = true;
  });
  const auto run = [&](const std::string& name, std::vector<std::string> extra) {
    // A desktop session names its bus: without one libdbus (under GTK's accessibility bridge)
    // runs dbus-launch through pipes of its own that are not close-on-exec.
    for (std::string e : {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (scratch_ / "no-bus").string(),
                          "PLX_TEST_REGISTRY_URL=" + registry.origin(),
                          "PLX_TEST_REGISTRY_CA_FILE=" + registry.ca_file().string(),
                          "PLX_TEST_LOG_UPLOAD_URL=" + registry.origin(),
                          "PLX_TEST_LOG_UPLOAD_CA_FILE=" + registry.ca_file().string()})
      extra.push_back(std::move(e));
    auto program = start(name, true, std::move(extra));
    watch.watch(program->pid());
    return program;
  };
  const auto arrives = [](const std::function<bool()>& condition) {
    for (const auto end = Clock::now() + kArrivalWait; !condition(); std::this_thread::sleep_for(50ms))
      if (Clock::now() >= end) return false;
    return true;
  };
  // The connections stay in the clients' caches: one more look once the web processes run.
  const auto look_with_web_processes = [&](const Child& program, const std::string& step) {
    if (!arrives([&] { return plx::fixtures::runs_web_process(program.pid()); })) return false;
    watch.look(step);
    return true;
  };

  // The start-up check's requests come before the page runs; the install once it runs.
  std::ofstream(scratch_ / "install.js") << kInstallScript;
  {
    auto program = run("install", {"PLX_TEST_PAGE_SCRIPT=" + (scratch_ / "install.js").string()});
    ASSERT_TRUE(registry.wait_for_requests(1, kArrivalWait)) << output("install");
    ASSERT_TRUE(wait_for_output("install", "probe installed null")) << output("install");
    EXPECT_TRUE(downloaded) << "the install fetched no package";
    EXPECT_TRUE(look_with_web_processes(*program, "after the install"))
        << "no web process under the host";
    ASSERT_TRUE(close_window(xvfb_->display(), title)) << output("install");
    EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("install");
  }
  {
    const int before = uploads;
    auto program = run("upload", {});
    ASSERT_TRUE(arrives([&] { return uploads != before; })) << "no log upload came\n" << output("upload");
    EXPECT_TRUE(look_with_web_processes(*program, "after the upload"))
        << "no web process under the host";
    ASSERT_TRUE(close_window(xvfb_->display(), title)) << output("upload");
    EXPECT_TRUE(exited_with(program->wait(kArrivalWait), 0)) << output("upload");
  }

  EXPECT_GE(watch.looks(), registry.requests().size());
  for (const auto& finding : watch.findings()) ADD_FAILURE() << finding;
}

}  // namespace
