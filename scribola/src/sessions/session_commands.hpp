#pragma once
// The page commands that manage session files: the list of the logs folder,
// rename (the label), delete and export.

#include <nlohmann/json.hpp>

#include "plx/platform/shell/shell.hpp"
#include "plx/scribola/link/host_link.hpp"

namespace plx::scribola {

void list_sessions_command(const LinkContext& context, const nlohmann::json& args,
                           const platform::shell::Responder& reply);
void rename_session_command(const LinkContext& context, const nlohmann::json& args,
                            const platform::shell::Responder& reply);
void delete_session_command(const LinkContext& context, const nlohmann::json& args,
                            const platform::shell::Responder& reply);
void export_session_command(const LinkContext& context, const nlohmann::json& args,
                            const platform::shell::Responder& reply);

}  // namespace plx::scribola
