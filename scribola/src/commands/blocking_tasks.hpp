#pragma once
// File work of the page commands runs on a pool of its own, so a command
// waiting for SQLite or the disk never holds one of the runtime's threads.

#include <expected>
#include <functional>
#include <string>

#include "plx/platform/shell/shell.hpp"

namespace plx::scribola {

inline constexpr std::string_view kTaskErrorPrefix = "タスクエラー: ";

// Inside a handler: the failure's text of what was thrown, "タスクエラー: "
// and the exception's text (repaired to UTF-8), or "unknown failure".
std::string current_exception_text();

// What a blocking task answers: the reply as JSON text, or the failure's text.
using BlockingAnswer = std::expected<std::string, std::string>;

// Runs `work` on the blocking pool and settles `reply` with its answer. An
// exception that escapes `work` is the task's failure: "タスクエラー: " and
// its text.
void reply_from_blocking_task(platform::shell::Responder reply, std::function<BlockingAnswer()> work);

}  // namespace plx::scribola
