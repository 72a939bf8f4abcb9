#include <plx/platform/actor/reply.hpp>

#include <unordered_map>
#include <vector>

namespace plx::platform::actor {

std::string_view error_text(RequestError error) noexcept {
  switch (error) {
    case RequestError::mailbox_closed:
      return "Mailbox has closed";
    case RequestError::timed_out:
      return "Message delivery timed out";
  }
  return "Unknown request error";
}

namespace detail {

// The waits registered with one context. Shared with the waits' entries, so that
// an entry can still leave after the context (and its service) is gone.
struct ContextWaitList {
  std::mutex mutex;
  bool closed = false;
  std::uint64_t next_key = 0;
  std::unordered_map<std::uint64_t, std::weak_ptr<ContextWait>> waits;
};

namespace {

// Ends the context's open waits when the context shuts down. Services shut down
// newest first, so this runs before the context's scheduler drops its queue: a
// completion posted by a wait until then is still destroyed by the scheduler.
class ContextWaitService final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit ContextWaitService(asio::execution_context& context) : service(context) {}

  const std::shared_ptr<ContextWaitList> list = std::make_shared<ContextWaitList>();

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<ContextWait>> open;
    {
      std::lock_guard lock(list->mutex);
      list->closed = true;
      for (auto& [key, wait] : list->waits)
        if (auto alive = wait.lock()) open.push_back(std::move(alive));
      list->waits.clear();
    }
    // Without the list's lock: a wait takes its own lock and may be answering right
    // now; it leaves the list under that lock once its completion is posted.
    for (const auto& wait : open) wait->end_with_context();
  }
};

asio::execution_context::id ContextWaitService::id;

}  // namespace

bool ContextWaitEntry::enter(asio::execution_context& context, std::weak_ptr<ContextWait> wait) {
  leave();
  auto list = asio::use_service<ContextWaitService>(context).list;
  std::lock_guard lock(list->mutex);
  if (list->closed) return false;
  key_ = ++list->next_key;
  list->waits.emplace(key_, std::move(wait));
  list_ = std::move(list);
  return true;
}

void ContextWaitEntry::leave() noexcept {
  auto list = std::move(list_);
  if (!list) return;
  std::lock_guard lock(list->mutex);
  list->waits.erase(key_);
}

}  // namespace detail
}  // namespace plx::platform::actor
