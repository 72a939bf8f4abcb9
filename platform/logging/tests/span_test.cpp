/*
 * Checks how spans nest, close and name their parents, using the recorder's copy of the entered
 * spans at each event and the SpanRef handles of the spans themselves. A span is entered on the
 * thread that constructs it and leaves when destroyed, so the scopes, optionals and threads in
 * these tests set the order being checked. Each test calls recorder() first, because without an
 * installed consumer a span gets id 0.
 */
#include <barrier>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recorder.hpp"

namespace plx::log {
namespace {

using testing::recorder;

// Keeps the order of its input, so lists taken from Recorded::entered compare innermost first.
std::vector<std::uint64_t> ids(const std::vector<SpanRef>& spans) {
  std::vector<std::uint64_t> out;
  for (const SpanRef& s : spans) out.push_back(s.id());
  return out;
}

TEST(plx_logging_spans, nest_on_one_thread) {
  auto& rec = recorder();
  Span outer(Level::info, "plx::core", "outer");
  std::uint64_t inner_id = 0;
  {
    Span inner(Level::warn, "plx::core::scan", "inner");
    // Copied out because the span is gone by the time the recorded events are compared.
    inner_id = inner.id();
    PLX_INFO("plx::core", "inside inner");
    EXPECT_EQ(inner.ref().parent(), outer.ref());
    EXPECT_EQ(inner.ref().parent_id(), outer.id());
    EXPECT_EQ(inner.ref().name(), "inner");
    EXPECT_EQ(inner.ref().target(), "plx::core::scan");
    EXPECT_EQ(inner.ref().level(), Level::warn);
    EXPECT_EQ(outer.ref().parent_id(), 0u);
  }
  PLX_INFO("plx::core", "inside outer");
  const auto events = rec.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(ids(events[0].entered), (std::vector<std::uint64_t>{inner_id, outer.id()}));
  EXPECT_EQ(ids(events[1].entered), (std::vector<std::uint64_t>{outer.id()}));
}

TEST(plx_logging_spans, closing_out_of_order_leaves_no_closed_span_entered) {
  recorder();
  // Optionals let the outer span be destroyed before the inner one, which plain scopes cannot do.
  std::optional<Span> first(std::in_place, Level::info, "plx::a", "first");
  std::optional<Span> second(std::in_place, Level::info, "plx::a", "second");
  const SpanRef first_ref = first->ref();
  first.reset();
  EXPECT_FALSE(first_ref.alive());
  // Closing the lower span takes out that entry alone: the stack goes from second, first to just
  // second.
  ASSERT_EQ(entered_spans().size(), 1u);
  EXPECT_EQ(entered_spans()[0], second->ref());
  second.reset();
  EXPECT_TRUE(entered_spans().empty());
}

TEST(plx_logging_spans, spans_that_fail_the_filter_do_not_exist) {
  auto& rec = recorder();
  struct Case {
    const char* what;
    Level level;
    const char* target;
  };
  const Case cases[] = {
      {"below the threshold", Level::debug, "plx::core"},
      {"a library target", Level::error, "hyper::pool"},
  };
  Span outer(Level::info, "plx::core", "outer");
  for (const Case& c : cases) {
    // A filtered span must not enter the stack, so the child opened after it gets outer as its
    // parent and the event sees only child and outer.
    Span skipped(c.level, c.target, "skipped");
    Span child(Level::info, "plx::core", "child");
    PLX_INFO("plx::core", "event");
    EXPECT_EQ(skipped.id(), 0u) << c.what;
    EXPECT_FALSE(skipped.ref()) << c.what;
    EXPECT_EQ(child.ref().parent(), outer.ref()) << c.what;
    const auto events = rec.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(ids(events[0].entered), (std::vector<std::uint64_t>{child.id(), outer.id()})) << c.what;
  }
}

TEST(plx_logging_spans, each_thread_has_its_own_stack) {
  auto& rec = recorder();
  Span main_span(Level::info, "plx::main", "main");
  std::uint64_t worker_span_id = 0;
  SpanRef contextual_parent;
  SpanRef explicit_child_parent;
  // Starts at a value the worker must overwrite, so the 0 expected below proves that the worker
  // really read its own stack.
  std::size_t entered_at_start = 99;
  std::thread worker([&] {
    entered_at_start = entered_spans().size();
    Span worker_span(Level::info, "plx::worker", "worker");
    worker_span_id = worker_span.id();
    contextual_parent = worker_span.ref().parent();
    PLX_INFO("plx::worker", "on the worker");
    // The explicit parent wins over worker_span, although that one is innermost on this thread.
    Span child(Level::info, "plx::worker", "child of main", parent(main_span));
    explicit_child_parent = child.ref().parent();
  });
  // Joining before the next event fixes the order, worker first and main second, and makes the
  // variables written by the worker readable here.
  worker.join();
  PLX_INFO("plx::main", "on main");

  EXPECT_EQ(entered_at_start, 0u);
  EXPECT_FALSE(contextual_parent);  // the main thread's span is not the worker's
  EXPECT_EQ(explicit_child_parent, main_span.ref());
  const auto events = rec.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_NE(events[0].thread, events[1].thread);
  EXPECT_EQ(ids(events[0].entered), (std::vector<std::uint64_t>{worker_span_id}));
  EXPECT_EQ(ids(events[1].entered), (std::vector<std::uint64_t>{main_span.id()}));
}

TEST(plx_logging_spans, explicit_parent_and_parentless) {
  auto& rec = recorder();
  Span outer(Level::info, "plx::core", "outer");
  SpanRef closed;
  {
    Span request(Level::info, "plx::core", "request");
    // The handle outlives the span, so the later event can name a parent that is already closed.
    closed = request.ref();
    PLX_INFO("plx::core", "named parent", parent(request));
  }
  PLX_INFO("plx::core", "parent already closed", parent(closed));
  PLX_INFO("plx::core", "no parent", no_parent);
  Span root(Level::info, "plx::core", "root", no_parent);
  // An empty reference as explicit parent makes a root span; it does not fall back to outer, which
  // is still entered.
  Span orphan(Level::info, "plx::core", "orphan", parent(SpanRef()));

  const auto events = rec.take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].parent_kind, ParentKind::explicit_);
  EXPECT_EQ(events[0].explicit_parent, closed);
  EXPECT_EQ(events[1].parent_kind, ParentKind::explicit_);
  EXPECT_FALSE(events[1].explicit_parent.alive());
  EXPECT_EQ(events[1].explicit_parent.name(), "request");  // still describable
  EXPECT_EQ(events[1].explicit_parent.parent(), outer.ref());
  EXPECT_EQ(events[2].parent_kind, ParentKind::none);
  EXPECT_FALSE(root.ref().parent());
  EXPECT_FALSE(orphan.ref().parent());
  EXPECT_TRUE(root.ref().alive());
}

TEST(plx_logging_spans, live_ids_are_nonzero_and_unique_across_threads) {
  recorder();
  constexpr int threads = 4;
  constexpr int per_thread = 50;
  // Uniqueness is checked for spans alive together, so no thread may close its spans until all
  // four have opened theirs.
  std::barrier all_open(threads);
  // Sized before the threads start; each thread appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<std::uint64_t>> seen(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<std::unique_ptr<Span>> open;
      for (int i = 0; i < per_thread; ++i) {
        open.push_back(std::make_unique<Span>(Level::info, "plx::load", "s"));
        seen[t].push_back(open.back()->id());
      }
      all_open.arrive_and_wait();  // every span of every thread is alive here
      while (!open.empty()) open.pop_back();
    });
  }
  for (auto& th : pool) th.join();
  std::set<std::uint64_t> unique;
  for (const auto& v : seen) unique.insert(v.begin(), v.end());
  // The set drops duplicates, so 4 threads with 50 spans each must leave exactly 200 ids; one
  // shared id would give 199.
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_FALSE(unique.contains(0));
}

}  // namespace
}  // namespace plx::log
