/*
 * Checks how the main window's state is passed on while it changes, and how its geometry is saved
 * at close and restored at start. The first part drives the coalescer through a fixture whose
 * virtual clock takes its timers and whose callback notes each send with its time, so no test
 * really waits. The second part gives a fake window to the save and restore functions, with
 * core.json in a settings folder made for each case. Saving is judged by the text of that file,
 * restoring by the ordered list of changes the window recorded.
 */
#include <chrono>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "plx/app/settings/settings_files.hpp"
#include "plx/app/window/window_state.hpp"
#include "settings_folder.hpp"

namespace plx::app {
namespace {

using std::chrono::milliseconds;

// A virtual clock: scheduled tasks run when the test moves time past them.
class Clock {
 public:
  // The delay is also kept in a list of its own, which outlives the task, so a test can check how
  // many timers were asked for and how long each was.
  void schedule(milliseconds delay, std::function<void()> task) {
    delays.push_back(delay);
    tasks.push_back({now + delay, std::move(task)});
  }
  // Runs everything due up to and including t, earliest first; of two tasks due together, the one
  // scheduled first wins. The search starts afresh after each task, so one scheduled by a running
  // task still runs in this call if it falls due in time.
  void advance_to(milliseconds t) {
    for (;;) {
      auto next = tasks.end();
      for (auto it = tasks.begin(); it != tasks.end(); ++it)
        if (it->due <= t && (next == tasks.end() || it->due < next->due)) next = it;
      if (next == tasks.end()) break;
      // Time stands at the task's own due moment while it runs, so a send is stamped with that
      // moment and a new delay counts from it, not from t.
      now = next->due;
      // Taken out and erased before the call, because the task may schedule another, and the
      // growing vector would invalidate the iterator and the running function.
      auto task = std::move(next->task);
      tasks.erase(next);
      task();
    }
    now = t;
  }

  struct Task {
    milliseconds due;
    std::function<void()> task;
  };
  milliseconds now{0};
  std::vector<Task> tasks;
  std::vector<milliseconds> delays;
};

struct Sent {
  milliseconds at;
  MainWindowState state;
};

// Both callbacks hold this fixture's address, so it must stay where it was built. The clock and
// the list are declared before the coalescer, so they exist before it and are destroyed after it.
struct Fixture {
  Clock clock;
  std::vector<Sent> sent;
  std::shared_ptr<WindowStateCoalescer> coalescer = WindowStateCoalescer::create(
      [this](const MainWindowState& s) { sent.push_back({clock.now, s}); },
      [this](milliseconds d, std::function<void()> t) { clock.schedule(d, std::move(t)); });

  // Time moves first, so a send due at or before t still carries the previous position.
  void move_at(milliseconds t, int x) {
    clock.advance_to(t);
    coalescer->update(MainWindowState{x, 0, 800, 600, false, false});
  }
};

// Moves at 0 to 90 ms carry x from 0 to 9. The first starts the 200 ms wait and the others only
// replace the state without extending it, so x = 9 goes out at 200. The single recorded delay
// shows that no timer is started again after the send.
TEST(WindowStateCoalescing, ABurstShorterThanTheDelaySendsOnceWithTheLatestState) {
  Fixture f;
  for (int i = 0; i < 10; ++i) f.move_at(milliseconds(i * 10), i);
  f.clock.advance_to(milliseconds(1000));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].at, milliseconds(200));
  EXPECT_EQ(f.sent[0].state.x, 9);
  EXPECT_EQ(f.clock.delays, std::vector<milliseconds>{milliseconds(200)});
}

// Due at 50 + 200 = 250 ms, so nothing may be out at 249; the long run to 5000 shows that the
// state is not sent again.
TEST(WindowStateCoalescing, ASingleMoveSendsOnce200msLater) {
  Fixture f;
  f.move_at(milliseconds(50), 7);
  f.clock.advance_to(milliseconds(249));
  EXPECT_TRUE(f.sent.empty());
  f.clock.advance_to(milliseconds(5000));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].at, milliseconds(250));
  EXPECT_EQ(f.sent[0].state.x, 7);
}

// Moves come every 16 ms, the last at 62 * 16 = 992, and each uses its time as x. A delay
// restarted by every move would send nothing until the drag ended; here the first send, at 200,
// carries x = 192.
TEST(WindowStateCoalescing, ASteadyDragSendsAbout5TimesASecondEndingWithTheFinalState) {
  Fixture f;
  for (int t = 0; t <= 1000; t += 16) f.move_at(milliseconds(t), t);
  const int last_move = 992;
  f.clock.advance_to(milliseconds(3000));
  ASSERT_GE(f.sent.size(), 5u);
  ASSERT_LE(f.sent.size(), 6u);
  for (std::size_t i = 1; i < f.sent.size(); ++i) {
    EXPECT_GE(f.sent[i].at - f.sent[i - 1].at, milliseconds(200));
    // During the drag each message holds the position at the moment it was sent.
    if (f.sent[i].at.count() <= last_move) {
      // As x is the time of the move, the difference is the age of the position sent, at most one
      // step of 16 ms.
      EXPECT_LE(f.sent[i].at.count() - f.sent[i].state.x, 16);
    }
  }
  EXPECT_EQ(f.sent.back().state.x, last_move);
  EXPECT_LE(f.sent.back().at - milliseconds(last_move), milliseconds(200));
}

// ---- geometry saved at close and restored at start --------------------------------

using nlohmann::json;

// A window of the shell that answers from its fields and records changes.
class FakeWindow final : public GeometryWindow {
 public:
  // Every question can be answered with nullopt, which stands for one the shell failed to answer.
  std::optional<bool> minimized() const override { return is_minimized; }
  std::optional<bool> maximized() const override { return is_maximized; }
  std::optional<bool> always_on_top() const override { return on_top; }
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position() const override { return position; }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> outer_size() const override { return size; }
  std::optional<std::vector<ScreenRect>> monitors() const override { return screens; }

  // Alone among the changes, this one also updates the answer given later; the others only add to
  // the list.
  std::expected<void, std::string> set_always_on_top(bool enabled) override {
    on_top = enabled;
    changes.push_back(enabled ? "on top" : "not on top");
    return {};
  }
  void maximize() override { changes.push_back("maximize"); }
  void set_outer_size(std::uint32_t w, std::uint32_t h) override {
    changes.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
  }
  void set_outer_position(std::int32_t x, std::int32_t y) override {
    changes.push_back("position " + std::to_string(x) + "," + std::to_string(y));
  }

  std::optional<bool> is_minimized = false;
  std::optional<bool> is_maximized = false;
  std::optional<bool> on_top = false;
  // Left of the only default monitor: saving does not look at monitors, and the negative x shows
  // that the sign survives.
  std::optional<std::pair<std::int32_t, std::int32_t>> position = std::pair{-1200, 100};
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size = std::pair{800u, 600u};
  std::optional<std::vector<ScreenRect>> screens = std::vector<ScreenRect>{{0, 0, 1920, 1080}};
  std::vector<std::string> changes;
};

std::string file_bytes(const json& value) { return *settings_file_text(value); }

// A minimized window yields no state even though its position and size are known, and neither does
// one whose size is unknown.
TEST(WindowStateReport, TheOuterRectangleUnlessMinimizedOrUnknown) {
  FakeWindow w;
  w.on_top = std::nullopt;  // a failed question counts as false
  EXPECT_EQ(build_main_window_state(w), std::optional(MainWindowState{-1200, 100, 800, 600, false, false}));
  w.is_minimized = true;
  EXPECT_FALSE(build_main_window_state(w));
  w.is_minimized = std::nullopt;  // counts as not minimized
  w.size = std::nullopt;
  EXPECT_FALSE(build_main_window_state(w));
}

// Only the window keys may change. A file holding "null" is treated like a missing one.
TEST(WindowGeometrySave, WritesTheWindowKeysAndKeepsEveryOther) {
  struct Case {
    std::optional<std::string> before;
    bool maximized;
    bool position_known;
    json after;
  };
  const json window = {{"window_maximized", false}, {"window_x", -1200}, {"window_y", 100},
                       {"window_width", 800},       {"window_height", 600}};
  const json old_window = {{"theme", "light"}, {"columns", {{"order", json::array()}}}, {"window_maximized", false},
                           {"window_x", 5}, {"window_y", 6}, {"window_width", 7}, {"window_height", 8}};
  // A maximized window changes the flag alone, so the last normal rectangle stays in the file;
  // without an earlier file, the flag is all that is written.
  json maximized_over_old = old_window;
  maximized_over_old["window_maximized"] = true;
  json normal_over_old = window;
  normal_over_old["theme"] = "light";
  normal_over_old["columns"] = old_window["columns"];
  // With the position unknown, the known size of 800x600 is not written either, so the file never
  // pairs an old position with a new size.
  json unknown_position_over_old = old_window;
  const std::vector<Case> cases = {
      {std::nullopt, false, true, window},
      {std::nullopt, true, true, {{"window_maximized", true}}},
      {"null", false, true, window},
      {file_bytes(old_window), false, true, normal_over_old},
      {file_bytes(old_window), true, true, maximized_over_old},
      {file_bytes(old_window), false, false, unknown_position_over_old},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.value_or("(no file)") + (c.maximized ? " maximized" : ""));
    testing::SettingsFolder folder;
    if (c.before) folder.write("core.json", *c.before);
    FakeWindow w;
    w.is_maximized = c.maximized;
    if (!c.position_known) w.position = std::nullopt;
    std::mutex lock;
    save_window_state(w, folder.dir(), lock);
    EXPECT_EQ(folder.read("core.json"), file_bytes(c.after));
  }
}

// Cut-off JSON, an array and a byte order mark before the object: saving gives up instead of
// replacing the file, so other settings in it are not lost.
TEST(WindowGeometrySave, ACoreJsonThatCannotBeUsedIsLeftAsItIs) {
  for (const std::string bytes : {"{\"theme\": ", "[1]", "\xEF\xBB\xBF{}"}) {
    testing::SettingsFolder folder;
    folder.write("core.json", bytes);
    FakeWindow w;
    std::mutex lock;
    save_window_state(w, folder.dir(), lock);
    EXPECT_EQ(folder.read("core.json"), bytes);
  }
}

// The rectangle is applied when the top 50 pixels of the window overlap a monitor by at least one
// pixel; touching an edge is not enough. With y = -50 the strip ends at 0 and misses, with -49 it
// reaches 1. The numbers must be integers, so 100.0 and "100" are refused, and 4294967396 is 2^32
// + 100, which becomes 100. The always-on-top flag is applied on its own, even when the rectangle
// is unusable.
TEST(WindowGeometryRestore, AppliesWhatIsSavedWhenItsTopStripLiesOnAMonitor) {
  struct Case {
    const char* name;
    json file;
    std::optional<std::vector<ScreenRect>> monitors;
    std::vector<std::string> changes;
  };
  const json normal = {{"window_maximized", false}, {"window_x", 100}, {"window_y", 50},
                       {"window_width", 800},       {"window_height", 600}};
  const auto with = [&](std::initializer_list<std::pair<const char*, json>> changed) {
    json out = normal;
    for (const auto& [k, v] : changed) out[k] = v;
    return out;
  };
  const std::vector<ScreenRect> one = {{0, 0, 1920, 1080}};
  // With a width of 800, x = 1120 ends exactly at this monitor's left edge of 1920 and x = 1121
  // reaches one pixel into it.
  const std::vector<ScreenRect> right = {{1920, 0, 1280, 1024}};
  // The lists are compared in order: on top comes first, then either maximize alone or the size
  // followed by the position.
  const std::vector<std::string> applied = {"size 800x600", "position 100,50"};
  const std::vector<Case> cases = {
      {"on the monitor", normal, one, applied},
      {"no monitors known", normal, std::nullopt, applied},
      {"off every monitor", with({{"window_x", 5000}}), one, {}},
      {"one pixel over the right monitor's edge", with({{"window_x", 1121}}), right,
       {"size 800x600", "position 1121,50"}},
      {"touching the right monitor's left edge", with({{"window_x", 1120}}), right, {}},
      {"touching a monitor's bottom edge", with({{"window_y", 1080}}), one, {}},
      {"strip ends on a monitor's top edge", with({{"window_y", -50}}), one, {}},
      {"strip reaches one pixel down", with({{"window_y", -49}}), one, {"size 800x600", "position 100,-49"}},
      {"left of the primary monitor", with({{"window_x", -1200}}), std::vector<ScreenRect>{{-1280, 0, 1280, 1024}},
       {"size 800x600", "position -1200,50"}},
      {"maximized", with({{"window_maximized", true}}), one, {"maximize"}},
      {"on top and maximized", with({{"window_maximized", true}, {"always_on_top", true}}), one,
       {"on top", "maximize"}},
      {"on top", with({{"always_on_top", true}}), one, {"on top", "size 800x600", "position 100,50"}},
      {"on top as text", with({{"always_on_top", "true"}}), one, applied},
      {"x with a fraction", with({{"window_x", 100.0}}), one, {}},
      {"x as text", with({{"window_x", "100"}}), one, {}},
      {"negative width", with({{"window_width", -800}}), one, {}},
      {"x missing but on top", {{"always_on_top", true}, {"window_y", 1}, {"window_width", 2}, {"window_height", 3}},
       one, {"on top"}},
      {"x beyond 32 bits keeps its low bits", with({{"window_x", 4294967396LL}}), one, applied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::SettingsFolder folder;
    folder.write("core.json", file_bytes(c.file));
    FakeWindow w;
    w.screens = c.monitors;
    restore_window_state(w, folder.dir());
    EXPECT_EQ(w.changes, c.changes);
  }
}

// "[true]" parses, but it is not an object, so it is ignored just like a missing or cut-off file.
TEST(WindowGeometryRestore, NothingIsAppliedWithoutAUsableFile) {
  for (const std::optional<std::string>& bytes : {std::optional<std::string>(), std::optional<std::string>("{\"window_maximized\": tru"),
                                                std::optional<std::string>("[true]")}) {
    testing::SettingsFolder folder;
    if (bytes) folder.write("core.json", *bytes);
    FakeWindow w;
    restore_window_state(w, folder.dir());
    EXPECT_TRUE(w.changes.empty()) << bytes.value_or("(no file)");
  }
}

TEST(WindowGeometry, WhatIsSavedAtCloseComesBackAtStart) {
  testing::SettingsFolder folder;
  FakeWindow closing;
  closing.position = std::pair{-1200, 100};
  std::mutex lock;
  save_window_state(closing, folder.dir(), lock);
  FakeWindow opening;
  // The saved window spans x from -1200 to -400, which only the added left monitor covers; the
  // fake's default screen starts at 0 and would have it refused.
  opening.screens = std::vector<ScreenRect>{{-1920, 0, 1920, 1080}, {0, 0, 1920, 1080}};
  restore_window_state(opening, folder.dir());
  // No "not on top" appears: saving writes no such key, and a missing key changes nothing.
  EXPECT_EQ(opening.changes, (std::vector<std::string>{"size 800x600", "position -1200,100"}));
}

}  // namespace
}  // namespace plx::app
