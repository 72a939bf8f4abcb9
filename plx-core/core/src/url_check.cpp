// Which site reads a URL: every comment provider is asked, the answers are
// collected for at most two seconds, and the provider with the smallest plugin
// id that claims the URL wins, provided every provider answered in time.
#include <algorithm>

#include <plx/common/payload/account.hpp>
#include <plx/common/payload/replies.hpp>
#include <plx/logging/log.hpp>

#include "core_internal.hpp"
#include "plx/core/core_actor.hpp"

namespace plx::core {

namespace pc = plx::common;
using detail::kTarget;
using plx::log::field;
using Type = pc::MessageType;

// Each provider is paired with its host, so the caller can send to it without looking the plugin
// up again.
std::vector<std::pair<std::string, PluginHostRef>> CoreActor::comment_provider_ids() const {
  std::vector<std::pair<std::string, PluginHostRef>> out;
  for (const auto& [id, p] : logical_plugins_) {
    if (p.has_role(kCommentProviderRole)) out.emplace_back(id, p.host);
  }
  return out;
}

void CoreActor::start_url_check(std::string url, UrlCheckAsker asker) {
  auto providers = comment_provider_ids();
  // After the sort, a provider's position in the list is its rank by plugin id, and later code
  // compares only positions.
  std::ranges::stable_sort(providers, {}, &std::pair<std::string, PluginHostRef>::first);
  // With no provider there would be no answer to complete the check, so the asker is told at once
  // instead of after the time limit.
  if (providers.empty()) {
    finish_url_check(std::move(asker), std::nullopt);
    return;
  }
  const auto check_id = pc::Uuid::new_v4();
  // The check is recorded before the first question goes out, so an answer finds it. The number of
  // providers is fixed here and decides when the check is complete.
  pending_url_checks_.emplace(check_id, PendingUrlCheck{.asker = std::move(asker), .expected = providers.size()});
  const auto payload = pc::serialize_can_handle_url_payload(url);
  for (std::size_t position = 0; position < providers.size(); ++position) {
    const auto request_id = pc::Uuid::new_v4();
    // Each question has its own request id, which leads back to the check and to the rank of the
    // provider asked.
    url_check_requests_.emplace(request_id, std::pair{check_id, position});
    pc::Message question{.message_type = Type::CanHandleUrl,
                         .src = pc::Source::core(),
                         .dst = pc::Destination::plugin(pc::PluginId(providers[position].first)),
                         .request_id = request_id,
                         .timestamp = pc::unix_time_now(),
                         .payload = payload};
    send_to_host(providers[position].second, std::move(question));
  }
  // The timer is not cancelled when the answers come in early; it then finds no check under the id
  // and does nothing. The id is captured by value because this call has returned by then.
  run_later(kUrlCheckLimit, [this, check_id] { url_check_timeout(check_id); });
}

void CoreActor::handle_can_handle_url_result(const pc::Uuid& request_id, const pc::Message& message) {
  // Taking the entry out lets each question count once: a second answer with the same request id
  // finds nothing and is dropped.
  auto entry = url_check_requests_.extract(request_id);
  if (!entry) return;
  const auto [check_id, position] = entry.mapped();
  auto answer = detail::read_payload<pc::CanHandleUrlResultPayload>(message.payload);
  if (!answer) {
    PLX_WARN(kTarget, "CanHandleUrlResult ペイロードのパースに失敗、supported=false として扱います",
             field("error", answer.error()));
    // An unreadable answer still counts as an answer, otherwise one bad reply would hold the check
    // until the time limit.
    answer = pc::CanHandleUrlResultPayload{};
  }
  auto it = pending_url_checks_.find(check_id);
  if (it == pending_url_checks_.end()) return;
  auto& check = it->second;
  ++check.answered;
  // The lowest position wins, not the first to arrive: if position 2 claims the URL, then 0, then
  // 1, the site of 2 is replaced by that of 0, and 1 changes nothing. A claim without a site id is
  // counted but cannot win.
  if (answer->supported && answer->site_id && (!check.best || position < check.best->first))
    check.best = std::pair{position, *answer->site_id};
  if (check.answered == check.expected) {
    // The check is a reference into the map, so its contents are moved out before the entry is
    // erased.
    auto done = std::move(check);
    pending_url_checks_.erase(it);
    finish_url_check(std::move(done.asker), done.best ? std::optional(done.best->second) : std::nullopt);
  }
}

void CoreActor::url_check_timeout(const pc::Uuid& check_id) {
  auto node = pending_url_checks_.extract(check_id);
  if (!node) return;
  // The open questions of this check go too, so late answers are dropped at their first lookup.
  std::erase_if(url_check_requests_, [&](const auto& entry) { return entry.second.first == check_id; });
  // A check that ran out of time answers no site, whatever had arrived: an
  // earlier provider might still have claimed the URL.
  finish_url_check(std::move(node.mapped().asker), std::nullopt);
}

// The single way out of a check, which consumes the asker. An empty site means that no site was
// found.
void CoreActor::finish_url_check(UrlCheckAsker asker, std::optional<std::string> site) {
  if (auto* page = std::get_if<UrlCheckPageAsker>(&asker)) {
    page->answer.reply(std::move(site));
    return;
  }
  // Only two kinds of asker are handled; std::get would throw for a third. The plugin's own
  // request id goes back in the reply, so that it can match the answer to its question.
  auto& plugin = std::get<UrlCheckPluginAsker>(asker);
  pc::Message ack{.message_type = Type::DetectUrlAck,
                  .src = pc::Source::core(),
                  .dst = pc::Destination::plugin(pc::PluginId(plugin.plugin_id)),
                  .request_id = plugin.request_id,
                  .timestamp = pc::unix_time_now(),
                  .payload = pc::detect_url_result_to_value(site)};
  route_reply(plugin.plugin_id, plugin.physical_plugin_id, std::move(ack));
}

}  // namespace plx::core
