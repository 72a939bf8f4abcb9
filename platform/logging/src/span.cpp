#include <algorithm>
#include <atomic>
#include <vector>

#include "plx/logging/consumer.hpp"
#include "plx/logging/span.hpp"

namespace plx::log {
namespace detail {

struct SpanData {
  std::uint64_t id;
  std::string name;
  std::string target;
  Level level;
  // Keeps the ancestors' descriptions readable as long as a descendant is.
  SpanRef parent;
  mutable std::atomic<bool> alive{true};
};

}  // namespace detail

namespace {

// Ids count up from 1, so they are non-zero and never repeat within a run.
std::atomic<std::uint64_t> next_span_id{1};

std::vector<SpanRef>& thread_stack() noexcept {
  thread_local std::vector<SpanRef> stack;
  return stack;
}

}  // namespace

std::uint64_t SpanRef::id() const noexcept { return data_ ? data_->id : 0; }
std::string_view SpanRef::name() const noexcept { return data_ ? std::string_view(data_->name) : std::string_view(); }
std::string_view SpanRef::target() const noexcept {
  return data_ ? std::string_view(data_->target) : std::string_view();
}
Level SpanRef::level() const noexcept { return data_ ? data_->level : Level::trace; }
SpanRef SpanRef::parent() const noexcept { return data_ ? data_->parent : SpanRef(); }
std::uint64_t SpanRef::parent_id() const noexcept { return data_ ? data_->parent.id() : 0; }
bool SpanRef::alive() const noexcept { return data_ && data_->alive.load(std::memory_order_acquire); }

ExplicitParent parent(SpanRef span) noexcept { return ExplicitParent{std::move(span)}; }
ExplicitParent parent(const Span& span) noexcept { return ExplicitParent{span.ref()}; }

Span::Span(Level level, std::string_view target, std::string_view name) noexcept {
  if (!enabled(level, target)) return;
  const auto& stack = thread_stack();
  open(level, target, name, stack.empty() ? SpanRef() : stack.back());
}

Span::Span(Level level, std::string_view target, std::string_view name, ExplicitParent parent) noexcept {
  if (!enabled(level, target)) return;
  open(level, target, name, std::move(parent.span));
}

Span::Span(Level level, std::string_view target, std::string_view name, NoParent) noexcept {
  if (!enabled(level, target)) return;
  open(level, target, name, SpanRef());
}

void Span::open(Level level, std::string_view target, std::string_view name, SpanRef parent) noexcept {
  try {
    auto data = std::make_shared<detail::SpanData>();
    data->id = next_span_id.fetch_add(1, std::memory_order_relaxed);
    data->name = name;
    data->target = target;
    data->level = level;
    data->parent = std::move(parent);
    SpanRef ref(std::move(data));
    thread_stack().push_back(ref);
    ref_ = std::move(ref);
  } catch (...) {
    // Out of memory: the span does not exist, the caller goes on.
  }
}

Span::~Span() {
  if (!ref_) return;
  ref_.data_->alive.store(false, std::memory_order_release);
  // Usually the innermost entry; a span closed out of order is taken out of
  // the middle so the stack never holds a closed span.
  auto& stack = thread_stack();
  auto it = std::find(stack.rbegin(), stack.rend(), ref_);
  if (it != stack.rend()) stack.erase(std::next(it).base());
}

EnteredSpans entered_spans() noexcept { return EnteredSpans(thread_stack()); }

}  // namespace plx::log
