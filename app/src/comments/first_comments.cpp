/*
 * Marks each user's first comment on a connection; history rows add the user to the seen set but
 * are not marked themselves, so the user's next chat row isn't first either.
 */
#include "plx/app/comments/first_comments.hpp"

namespace plx::app {

void mark_first_comments(FirstCommentMap& seen, std::span<CommentRecord> rows) {
  for (CommentRecord& row : rows) {
    if (row.user_id.empty()) continue;
    const bool history = row.kind == kind_history_chat;
    if (!history && row.kind != kind_chat && row.kind != kind_monetary) continue;
    const bool is_new = seen[row.connection_id].insert(row.user_id).second;
    row.is_first = !history && is_new;
  }
}

}  // namespace plx::app
