#pragma once

// Spans: named stretches of work that events happen inside.
//
// A `Span` is created and entered on the current thread by its constructor and
// exited and closed by its destructor, so it lives as a local variable:
//
//     plx::log::Span span(plx::log::Level::info, "plx::core", "load_plugins");
//     PLX_INFO("plx::core", "scanning {}", dir);   // happens inside the span
//
// Each thread has its own stack of entered spans. A span's parent is the
// innermost span entered on the creating thread, unless the constructor is
// given `parent(other)` (which may live on another thread) or `no_parent`.
//
// A span whose level and target fail the installed filter (or that is made
// while no consumer is installed) does not exist: it costs a check, is never
// entered, has id 0 and is nobody's parent. Spans keep no fields.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "plx/logging/level.hpp"

namespace plx::log {

namespace detail {
struct SpanData;
}

/// A shared handle on a span, usable from any thread. It keeps the span's
/// description (and its ancestors') readable after the span has closed. An
/// empty handle stands for "no span".
class SpanRef {
 public:
  SpanRef() = default;

  explicit operator bool() const noexcept { return data_ != nullptr; }

  /// Non-zero and unique among the spans that exist at the same time; 0 for
  /// an empty handle.
  std::uint64_t id() const noexcept;
  std::string_view name() const noexcept;
  std::string_view target() const noexcept;
  Level level() const noexcept;
  /// The parent span, or an empty handle when the span has none.
  SpanRef parent() const noexcept;
  /// The parent's id, 0 when there is none.
  std::uint64_t parent_id() const noexcept;
  /// True until the `Span` object that made it has been destroyed.
  bool alive() const noexcept;

  friend bool operator==(const SpanRef& a, const SpanRef& b) noexcept { return a.data_ == b.data_; }

 private:
  friend class Span;
  explicit SpanRef(std::shared_ptr<const detail::SpanData> data) noexcept : data_(std::move(data)) {}
  std::shared_ptr<const detail::SpanData> data_;
};

/// Names the parent of a span or an event explicitly.
struct ExplicitParent {
  SpanRef span;
};

/// Marks a span or an event as having no parent.
struct NoParent {};
inline constexpr NoParent no_parent{};

ExplicitParent parent(SpanRef span) noexcept;
class Span;
ExplicitParent parent(const Span& span) noexcept;

class Span {
 public:
  /// A span whose parent is the innermost span entered on this thread.
  Span(Level level, std::string_view target, std::string_view name) noexcept;
  /// A span with the given parent; an empty handle means no parent.
  Span(Level level, std::string_view target, std::string_view name, ExplicitParent parent) noexcept;
  /// A span without a parent.
  Span(Level level, std::string_view target, std::string_view name, NoParent) noexcept;

  /// Exits and closes the span. Must run on the thread that created it.
  ~Span();


  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  /// A handle on this span (empty when the span did not pass the filter).
  const SpanRef& ref() const noexcept { return ref_; }
  /// The span's id, 0 when it did not pass the filter.
  std::uint64_t id() const noexcept { return ref_.id(); }

 private:
  void open(Level level, std::string_view target, std::string_view name, SpanRef parent) noexcept;
  SpanRef ref_;
};

/// The spans entered on the calling thread and not yet exited, innermost
/// first. A view on the thread's own stack: it is valid until the thread
/// enters or exits another span.
class EnteredSpans {
 public:
  using iterator = std::reverse_iterator<const SpanRef*>;

  iterator begin() const noexcept { return iterator(stack_.data() + stack_.size()); }
  iterator end() const noexcept { return iterator(stack_.data()); }
  std::size_t size() const noexcept { return stack_.size(); }
  bool empty() const noexcept { return stack_.empty(); }
  /// 0 is the innermost span.
  const SpanRef& operator[](std::size_t i) const noexcept { return stack_[stack_.size() - 1 - i]; }

 private:
  friend EnteredSpans entered_spans() noexcept;
  explicit EnteredSpans(std::span<const SpanRef> stack) noexcept : stack_(stack) {}
  std::span<const SpanRef> stack_;
};

EnteredSpans entered_spans() noexcept;

}  // namespace plx::log
