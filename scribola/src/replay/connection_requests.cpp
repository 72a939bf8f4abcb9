/*
 * Matches connections the host adds to the requests of replay runs, by request id when one comes
 * along, else by name as long as the host is not known to reply. A run opens a ticket, is woken
 * when its connection is known and fetches it with take_answer; one that gives up calls abandon.
 * Requests no run waits for stay a while, so a late connection is still recognised as unwanted.
 * One mutex guards the list, the ticket counter and what is known of the host.
 */
#include "plx/scribola/replay/connection_requests.hpp"

#include <algorithm>
#include <utility>

#include "log_target.hpp"
#include "plx/logging/log.hpp"

namespace plx::scribola {

// Strips ASCII whitespace only. Both the requested and the announced name pass through here, so "
// Main " and "Main" match.
std::string trimmed_name(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::vector<common::Message> connection_removal(const common::Uuid& connection_id, const common::Uuid& plugin_id) {
  const nlohmann::json payload{{"connection_id", connection_id.to_string()}};
  const auto source = common::Source::plugin(common::PluginId(plugin_id.to_string()));
  return {common::Message::notify(common::MessageType::Disconnected, source, common::Destination::core(), payload),
          common::Message::notify(common::MessageType::RemoveConnection, source, common::Destination::core(), payload)};
}

void send_regardless_of_bound(const plugin_exe_interface::HostClient& client, std::vector<common::Message> messages) {
  // The result is dropped, so the rest of the list goes out whatever became of one message.
  for (auto& message : messages) (void)plugin_exe_interface::send_message_always(client, std::move(message));
}

void remove_unwanted_connection(const plugin_exe_interface::HostClient& client, const common::Uuid& connection_id,
                                std::string_view name) {
  PLX_INFO(kLogTarget, "リプレイ: 不要になった接続を削除", plx::log::field("connection_id", connection_id.to_string()),
           plx::log::field("name", name));
  send_regardless_of_bound(client, connection_removal(connection_id, client.plugin_id()));
}

ConnectionRequests::Ticket ConnectionRequests::open(const common::Uuid& request_id, std::string_view name,
                                                    std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  // Tickets count up and reset leaves the counter alone, so a ticket from before a reset cannot
  // hit a newer request.
  requests_.push_back(Request{++next_, request_id, trimmed_name(name), State::waiting, std::nullopt, false, std::move(wake)});
  return next_;
}

// Call with mutex_ held, as for forget and trim, which take no lock themselves. The pointer is
// good only until the list next changes.
ConnectionRequests::Request* ConnectionRequests::find(Ticket ticket) {
  auto it = std::ranges::find(requests_, ticket, &Request::ticket);
  return it == requests_.end() ? nullptr : &*it;
}

void ConnectionRequests::forget(Ticket ticket) {
  std::erase_if(requests_, [&](const Request& r) { return r.ticket == ticket; });
}

// Those no run waits for are kept only for a reply that may still come.
void ConnectionRequests::trim() {
  const auto kept = [](const Request& r) { return r.state != State::waiting && r.state != State::answered; };
  auto count = static_cast<std::size_t>(std::ranges::count_if(requests_, kept));
  // New requests join at the back, so the oldest go first. Waiting and answered ones are skipped
  // and not counted: with 2 of them and 3 kept ones over the limit, the 3 oldest kept ones go and
  // both others stay.
  for (auto it = requests_.begin(); count > kKeptRequests && it != requests_.end();) {
    if (!kept(*it)) {
      ++it;
      continue;
    }
    if (it->state == State::abandoned)
      PLX_WARN(kLogTarget, "リプレイ: 応答のない接続要求を破棄", plx::log::field("name", it->name));
    it = requests_.erase(it);
    --count;
  }
}

ConnectionRequests::Answer ConnectionRequests::take_answer(Ticket ticket) {
  std::lock_guard lock(mutex_);
  Request* request = find(ticket);
  if (request == nullptr) return {};
  // A ticket whose broadcast answer was already taken also reads as waiting, so an answer is
  // handed out once.
  if (request->state != State::answered) return {Answer::State::waiting, {}};
  // Copied before forget, which destroys the request it comes from.
  const Answer answer{Answer::State::answered, *request->connection};
  // Taken from a broadcast, it is kept for the reply that may still come.
  if (request->replied) forget(ticket);
  else request->state = State::taken;
  trim();
  return answer;
}

// Returns a connection that had arrived but was not taken, for the caller to remove. A request
// still waiting gives nothing back and stays as abandoned, so that its connection gets the verdict
// remove when it comes.
std::optional<common::Uuid> ConnectionRequests::abandon(Ticket ticket) {
  std::lock_guard lock(mutex_);
  Request* request = find(ticket);
  if (request == nullptr) return std::nullopt;
  std::optional<common::Uuid> unwanted;
  if (request->state == State::waiting) {
    request->state = State::abandoned;
    request->wake = {};
  } else if (request->state == State::answered) {
    unwanted = request->connection;
    if (request->replied) forget(ticket);
    else request->state = State::removed;
  }
  trim();
  return unwanted;
}

// Unlike abandon this leaves no trace: a connection that still comes for the request is not
// recognised.
void ConnectionRequests::cancel(Ticket ticket) {
  std::lock_guard lock(mutex_);
  forget(ticket);
}

ConnectionRequests::Verdict ConnectionRequests::on_connection_added(const common::Uuid& connection_id,
                                                                    std::string_view name,
                                                                    const std::optional<common::Uuid>& request_id) {
  // Moved out of the request and called after the lock is released; a wake that called take_answer
  // under the lock would block on mutex_.
  std::function<void()> wake;
  Verdict verdict = Verdict::not_ours;
  {
    std::lock_guard lock(mutex_);
    if (request_id) {
      auto it = std::ranges::find(requests_, *request_id, &Request::request_id);
      if (it == requests_.end()) return Verdict::not_ours;
      // From now on only replies answer.
      host_ = Host::replies;
      // Compared before the switch, since two of its cases overwrite the stored connection.
      const bool same = it->connection == connection_id;
      switch (it->state) {
        case State::waiting:
          it->connection = connection_id;
          it->state = State::answered;
          it->replied = true;
          wake = std::move(it->wake);
          verdict = Verdict::answer;
          break;
        case State::answered:
          // A broadcast of the same name came first and was someone else's:
          // the run, which has not taken it yet, takes this one.
          it->connection = connection_id;
          // The wake went out with the broadcast, so only the connection changes and the verdict
          // stays not_ours.
          it->replied = true;
          break;
        case State::taken:
        case State::removed:
          // The run took, or the recorder removed, the broadcast it took for
          // this answer; another connection is ours too, and unwanted.
          if (!same) verdict = Verdict::remove;
          requests_.erase(it);
          break;
        case State::abandoned:
          verdict = Verdict::remove;
          requests_.erase(it);
          break;
      }
    } else if (host_ != Host::replies && std::ranges::none_of(requests_, [&](const Request& r) {
                 return r.connection == connection_id;
               })) {
      const std::string wanted = trimmed_name(name);
      auto it = std::ranges::find_if(requests_, [&](const Request& r) {
        return (r.state == State::waiting || r.state == State::abandoned) && r.name == wanted;
      });
      if (it != requests_.end()) {
        it->connection = connection_id;
        if (it->state == State::waiting) {
          it->state = State::answered;
          wake = std::move(it->wake);
          verdict = Verdict::answer;
        } else {
          // Kept and not erased, so a later reply with this request's id still finds it and can
          // tell the same connection from another one.
          it->state = State::removed;
          verdict = Verdict::remove;
        }
      }
    }
    trim();
  }
  if (wake) wake();
  return verdict;
}

void ConnectionRequests::host_answers_requests() {
  std::lock_guard lock(mutex_);
  host_ = Host::replies;
}

void ConnectionRequests::reset() {
  std::lock_guard lock(mutex_);
  // A run still waiting on the last link runs into its time-out.
  requests_.clear();
  // The next link may lead to a host that sends no replies, so matching by name is allowed again.
  host_ = Host::unknown;
}

std::size_t ConnectionRequests::size() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

}  // namespace plx::scribola
