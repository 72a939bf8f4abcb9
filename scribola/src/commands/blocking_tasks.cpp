#include "commands/blocking_tasks.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "plx/common/utf8.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace plx::scribola {

namespace {

boost::asio::thread_pool& blocking_pool() {
  // Never destroyed: the program ends with _Exit, and a test process may
  // still have a task in flight when its statics go.
  static auto* pool = new boost::asio::thread_pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace

std::string current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return std::string(kTaskErrorPrefix) + common::valid_utf8(e.what());
  } catch (...) {
    return std::string(kTaskErrorPrefix) + "unknown failure";
  }
}

void reply_from_blocking_task(platform::shell::Responder reply, std::function<BlockingAnswer()> work) {
  boost::asio::post(blocking_pool(), [reply = std::move(reply), work = std::move(work)] {
    BlockingAnswer answer;
    try {
      answer = work();
    } catch (...) {
      answer = std::unexpected(current_exception_text());
    }
    if (answer) reply.resolve_json_text(std::move(*answer));
    else reply.reject(std::move(answer.error()));
  });
}

}  // namespace plx::scribola
