#pragma once
// The add-connection requests the recorder's replays have sent on the current
// link, kept until the host's answer is matched to the one it answers, so
// that no run takes another's answer and every connection the recorder asked
// for is removed once no run wants it, however late the host answers.
//
// A request is sent with a request id of its own, and the host's reply to it
// (connection-added with that id) is its answer, exactly. The host also
// broadcasts connection-added without an id, for ours and for everyone's
// alike, so a broadcast shows nothing of whose it is. From a host that has
// answered the greeting with its request id, or replied so to a request on
// this link, only a reply answers: a broadcast is never taken as ours, nor
// removed, on a guess (such a host that never replies to add-connection is
// not one a replay can be served by: its runs end with their time-out). From
// a host that has done neither, a broadcast is taken at once, by name, for
// the oldest request of that name not yet answered: a host that only
// broadcasts answers in the order it was asked.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plx/common/message.hpp"
#include "plx/common/uuid.hpp"
#include "plx/plugin_exe_interface/host_client.hpp"

namespace plx::scribola {

// The text without white space at its ends: the host tells a blank name by
// it, and a broadcast is matched to a request by it.
std::string trimmed_name(std::string_view text);

// disconnected, then remove-connection, for a connection the recorder added.
std::vector<common::Message> connection_removal(const common::Uuid& connection_id, const common::Uuid& plugin_id);
// Sends `messages` whatever the link's bound: what a stop or a seek sends is
// the recorder's own and bounded (one pair per connection, an undo as long
// as the undo log that holds it). A failed send is passed over; the rest are
// still tried.
void send_regardless_of_bound(const plugin_exe_interface::HostClient& client, std::vector<common::Message> messages);
// A connection the recorder asked for that no run wants any more: logged and
// removed again at once, whatever the link's bound.
void remove_unwanted_connection(const plugin_exe_interface::HostClient& client, const common::Uuid& connection_id,
                                std::string_view name = {});

class ConnectionRequests {
 public:
  using Ticket = std::uint64_t;
  // Requests kept once no run waits for them (given up on, or answered by a
  // broadcast whose reply may still come); the oldest go first.
  static constexpr std::size_t kKeptRequests = 64;

  enum class Verdict {
    not_ours,  // the host added it for someone else, or told us again
    answer,    // a waiting run takes it
    remove,    // we asked for it and no run wants it any more: remove it
  };

  // Before the request goes out, so its answer cannot come first; `wake` is
  // called when the answer comes.
  Ticket open(const common::Uuid& request_id, std::string_view name, std::function<void()> wake);
  struct Answer {
    enum class State { waiting, answered, gone };  // gone: the link's requests were reset
    State state = State::gone;
    common::Uuid connection_id{};
  };
  // The connection the host added for it, once.
  Answer take_answer(Ticket ticket);
  // The run no longer waits: an answer already there is returned for the
  // caller to remove, and one that comes later is judged `remove`.
  std::optional<common::Uuid> abandon(Ticket ticket);
  // The request never reached the host: no answer will come.
  void cancel(Ticket ticket);
  // A connection the host added, with the request id its message carried.
  Verdict on_connection_added(const common::Uuid& connection_id, std::string_view name,
                              const std::optional<common::Uuid>& request_id);
  // The host answered this link's greeting with its request id.
  void host_answers_requests();
  // A new link: nothing asked on the last one can be answered here.
  void reset();

  std::size_t size() const;

 private:
  enum class State { waiting, answered, taken, abandoned, removed };
  struct Request {
    Ticket ticket;
    common::Uuid request_id;
    std::string name;  // trimmed, as the host compares names
    State state = State::waiting;
    std::optional<common::Uuid> connection;
    bool replied = false;  // the answer came as the reply to it, not as a broadcast
    std::function<void()> wake;
  };
  Request* find(Ticket ticket);
  void forget(Ticket ticket);
  void trim();

  mutable std::mutex mutex_;
  std::deque<Request> requests_;  // in the order they were opened
  Ticket next_ = 0;
  // What this link's host has shown of how it answers: replies (to the
  // greeting or to a request), or not yet.
  enum class Host { unknown, replies };
  Host host_ = Host::unknown;
};

}  // namespace plx::scribola
