#include "host_support.hpp"

#include <system_error>
#include <thread>

#include "plx/core/plugin_manifest.hpp"

namespace plx::core::detail {

std::shared_ptr<ShutdownCall> ShutdownCall::start(std::function<void()> call) {
  auto state = std::make_shared<ShutdownCall>();
  try {
    std::thread([state, call]() mutable {
      call();
      state->finish();
    }).detach();
  } catch (const std::system_error&) {
    call();
    state->finish();
  }
  return state;
}

bool ShutdownCall::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return done_cv_.wait_for(lock, limit, [this] { return done_; });
}

void ShutdownCall::finish() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
}

void ShutdownProgress::begin(const std::function<std::function<void()>()>& make_call) {
  if (!call_) call_ = ShutdownCall::start(make_call());
}

void ShutdownProgress::ask(platform::actor::ReplySlot<void> reply,
                           const std::function<std::function<void()>()>& make_call) {
  if (returned_) {
    reply.reply();
    return;
  }
  waiting_.push_back(std::move(reply));
  begin(make_call);
}

void ShutdownProgress::on_returned() {
  returned_ = true;
  for (auto& reply : waiting_) reply.reply();
  waiting_.clear();
}

bool ShutdownProgress::wait_for(std::chrono::milliseconds limit) {
  return !call_ || returned_ || call_->wait_for(limit);
}

std::expected<common::Message, IntakeError> decode_plugin_text(std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected(IntakeError{true, "invalid utf-8 sequence"});
  auto message = common::read_message_json(text);
  if (!message) return std::unexpected(IntakeError{false, message.error().text});
  return std::move(*message);
}

}  // namespace plx::core::detail
