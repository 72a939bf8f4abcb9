#pragma once
// The page commands that read recorded sessions: a page of comments, the
// facets, the statistics and the histogram of one session file, and the
// search over every session file of the logs folder.

#include <nlohmann/json.hpp>

#include "plx/platform/shell/shell.hpp"
#include "plx/scribola/link/host_link.hpp"

namespace plx::scribola {

void get_session_comments_command(const LinkContext& context, const nlohmann::json& args,
                                  const platform::shell::Responder& reply);
void get_session_facets_command(const LinkContext& context, const nlohmann::json& args,
                                const platform::shell::Responder& reply);
void get_session_stats_command(const LinkContext& context, const nlohmann::json& args,
                               const platform::shell::Responder& reply);
void get_session_histogram_command(const LinkContext& context, const nlohmann::json& args,
                                   const platform::shell::Responder& reply);
void search_sessions_command(const LinkContext& context, const nlohmann::json& args,
                             const platform::shell::Responder& reply);

}  // namespace plx::scribola
