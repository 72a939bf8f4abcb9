#pragma once

#include <string>

#include "plx/scribola/app_handle.hpp"
#include "plx/scribola/store/recorder.hpp"

namespace plx::scribola {

// RecorderStatus as JSON text: "is_recording", "mode", "comment_count",
// "path", "elapsed_ms", "save_images", in this order.
std::string write_recorder_status_json(const Recorder& recorder, bool save_images);
// Emits recorder-status; called with the recorder lock held.
void emit_recorder_status(AppHandle& app, const Recorder& recorder, bool save_images);

}  // namespace plx::scribola
