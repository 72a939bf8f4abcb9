/*
 * Turns the recorder's state and the list of known connections into JSON text, and sends the first
 * of the two to the app as an event.
 */
#include "plx/scribola/recording/recorder_status.hpp"

#include <nlohmann/json.hpp>

#include "plx/scribola/app_state.hpp"

namespace plx::scribola {

std::string write_recorder_status_json(const Recorder& recorder, bool save_images) {
  nlohmann::ordered_json status;
  status["is_recording"] = recorder.is_recording();
  status["mode"] = std::string(record_mode_text(recorder.record_mode()));
  status["comment_count"] = recorder.comment_count();
  status["path"] = recorder.is_recording() ? nlohmann::ordered_json(recorder.session_path().string()) : nullptr;
  const auto elapsed = recorder.elapsed_ms();
  // Null stands for no elapsed time at all; an elapsed time of 0 stays the number 0.
  status["elapsed_ms"] = elapsed ? nlohmann::ordered_json(*elapsed) : nullptr;
  status["save_images"] = save_images;
  // Invalid UTF-8, in a path for instance, becomes U+FFFD here; the library's default handler
  // would throw.
  return status.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_recorder_status(AppHandle& app, const Recorder& recorder, bool save_images) {
  app.emit_json_text("recorder-status", write_recorder_status_json(recorder, save_images));
}

std::string write_known_connections_json(const std::vector<KnownConnection>& list) {
  // Made an array up front, so an empty list gives [] and not null.
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& c : list) {
    nlohmann::ordered_json item;
    item["connection_id"] = c.connection_id;
    item["name"] = c.name;
    array.push_back(std::move(item));
  }
  return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace plx::scribola
