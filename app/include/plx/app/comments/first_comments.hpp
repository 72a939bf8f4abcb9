#pragma once

// The first comment of each user on each connection in this run, marked on
// the rows before they are stored and shown.

#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "plx/app/comments/comment_record.hpp"
#include "plx/app/poisoning_mutex.hpp"

namespace plx::app {

// Connection id (as the rows write it) to the user ids seen on it.
using FirstCommentMap = std::unordered_map<std::string, std::unordered_set<std::string>>;
using FirstCommentTracker = PoisoningMutex<FirstCommentMap>;

// History rows record their users unmarked; chat and monetary rows are marked
// when their user is new on the connection; other rows and rows without a
// user are passed over.
void mark_first_comments(FirstCommentMap& seen, std::span<CommentRecord> rows);

}  // namespace plx::app
