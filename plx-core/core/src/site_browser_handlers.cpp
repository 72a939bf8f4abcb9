// The handlers of the site and browser registrations that plugins send.
#include <plx/common/payload/builtin.hpp>
#include <plx/common/payload/replies.hpp>
#include <plx/common/payload/site.hpp>
#include <plx/logging/log.hpp>

#include "connection_rules.hpp"
#include "plx/core/message_handlers.hpp"

namespace plx::core {

namespace pc = plx::common;
using detail::kTarget;
using detail::page_notice;
using plx::log::field;
using Json = nlohmann::json;
using Type = pc::MessageType;

// The site must be in the registry and announced to the page before the connections waiting for it
// are activated, so the page knows the site by the time it hears of them.
void handle_add_site(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::AddSitePayload>(message.payload);
  if (!p) {
    PLX_ERROR(kTarget, "Failed to parse AddSitePayload", field("error", p.error()));
    return;
  }
  // The owner is taken from the sender of the message, not from the payload, so a plugin registers
  // sites under its own id only. A sender without a plugin id is refused.
  const auto* src = message.src.plugin_id();
  if (src == nullptr) {
    PLX_ERROR(kTarget, "AddSite must come from a plugin");
    return;
  }
  SiteEntry entry{p->site_id, p->display_name, src->value, std::move(p->options_schema)};
  PLX_INFO(kTarget, "Registering site (plugin_id is from message.src)", field("site_id", entry.site_id),
           field("plugin_id_from_message_src", entry.plugin_id));
  // The page payload and both ids are copied here because the entry is moved into the registry
  // below, while they are still needed for the notice, the log and the activation.
  const Json page_payload = site_entry_to_json(entry);
  const std::string site_id = entry.site_id;
  const std::string plugin_id = entry.plugin_id;
  core.site_browser_manager().add_site(std::move(entry));
  core.notify_page(page_notice(Type::AddSite, page_payload));
  PLX_INFO(kTarget, "Site registered", field("site_id", site_id), field("plugin_id", plugin_id));

  const auto activated = core.connection_manager().activate_pending(site_id, plugin_id);
  // Registering a site that no connection waits for ends here, without a write of the connections.
  if (activated.empty()) return;
  PLX_INFO(kTarget, "Activated pending connections after add-site", field("site_id", site_id),
           field("activated_count", activated.size()));
  // Two passes: the updates of all activated connections go out before the page is told of the
  // first one. With two connections that gives update, update, added, added, and then a single
  // save.
  for (const auto& id : activated) broadcast_connection_updated(core, id);
  for (const auto& id : activated) {
    // An id whose connection can no longer be found is skipped.
    if (const auto* c = core.connection_manager().get(id))
      core.notify_page(page_notice(Type::ConnectionAdded, pc::connection_added_payload_to_value(id, c->name)));
  }
  (void)core.save_connections();
}

// Answers the asking plugin alone, with the id and display name of each site; the owner and the
// options schema stay out of the reply.
void handle_get_sites(CoreActor& core, const pc::Message& message) {
  // The payload is read only to check it, since none of its members is used. An unreadable one is
  // logged and gets no answer.
  if (auto p = detail::read_payload<pc::GetSitesPayload>(message.payload); !p) {
    PLX_ERROR(kTarget, "Failed to parse GetSitesPayload", field("error", p.error()));
    return;
  }
  const auto* src = message.src.plugin_id();
  if (src == nullptr) {
    PLX_WARN(kTarget, "GetSites must come from a plugin");
    return;
  }
  std::vector<pc::SiteListItem> sites;
  for (const auto& s : core.site_browser_manager().list_sites()) sites.push_back({s.site_id, s.display_name});
  PLX_INFO(kTarget, "Responding to get-sites", field("plugin_id", src->value), field("site_count", sites.size()));
  core.unicast_to_plugin(src->value, detail::core_notice(Type::GetSitesAck, pc::Destination::plugin(*src),
                                                         pc::sites_payload_to_value(sites)));
}

// The fields are copied out of the payload rather than moved, because the last log line still
// reads browser_name from it.
void handle_add_browser(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::AddBrowserPayload>(message.payload);
  if (!p) {
    PLX_ERROR(kTarget, "Failed to parse AddBrowserPayload", field("error", p.error()));
    return;
  }
  const auto* src = message.src.plugin_id();
  if (src == nullptr) {
    PLX_ERROR(kTarget, "AddBrowser must come from a plugin");
    return;
  }
  BrowserEntry entry{p->browser_id, p->browser_name, p->display_name, src->value};
  // Built before the entry is moved into the registry.
  const Json page_payload = browser_entry_to_json(entry);
  core.site_browser_manager().add_browser(std::move(entry));
  core.notify_page(page_notice(Type::AddBrowser, page_payload));
  PLX_INFO(kTarget, "Browser registered", field("browser_name", p->browser_name), field("plugin_id", src->value));
}

// The page hears of a removal only if the registry really dropped an entry, so an unknown id or
// the none browser produces no notice.
void handle_remove_browser(CoreActor& core, const pc::Message& message) {
  auto p = detail::read_payload<pc::RemoveBrowserPayload>(message.payload);
  if (!p) {
    PLX_ERROR(kTarget, "Failed to parse RemoveBrowserPayload", field("error", p.error()));
    return;
  }
  auto& registry = core.site_browser_manager();
  // A plugin may take back only the browsers it added; the page may remove any.
  if (const auto* src = message.src.plugin_id(); src != nullptr && p->browser_id != pc::kNoneBrowserId) {
    // An unknown id passes this check, as there is no owner to compare with, and then fails in
    // remove_browser. The none browser skips the check altogether, so that the registry refuses it
    // with its own warning whoever asks.
    if (const auto* b = registry.find_browser(p->browser_id); b != nullptr && b->plugin_id != src->value) {
      PLX_WARN(kTarget, "Ignore remove-browser from a plugin that did not add the browser",
               field("browser_id", p->browser_id), field("source_plugin_id", src->value),
               field("owner_plugin_id", b->plugin_id));
      return;
    }
  }
  if (!registry.remove_browser(p->browser_id)) return;
  core.notify_page(page_notice(Type::RemoveBrowser, Json{{"browser_id", p->browser_id}}));
  PLX_INFO(kTarget, "Browser removed", field("browser_id", p->browser_id));
}

}  // namespace plx::core
