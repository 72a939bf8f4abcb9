#include <plx/platform/actor/reply.hpp>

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

}  // namespace plx::platform::actor
