/*
 * Turns log records and stack frames into compact JSON text and back by running the record codecs
 * over an in-memory writer or over a reader on the caller's text. Single values are written
 * through write_text and spans through write_list, while both parsing functions go through
 * read_text and differ only in the type and codec they pass it. The file also supplies new record
 * ids and the current time for stamping.
 */
#include "plx/log_schema/log_json.hpp"

#include <chrono>

namespace plx::log_schema {

namespace pc = plx::common;

std::string new_log_entry_id() { return pc::Uuid::new_v4().to_string(); }

// Reads the wall clock, so a later call can return a smaller value after the system clock is set
// back.
std::int64_t now_unix_millis() noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// Writing these records goes into memory and cannot fail: the record codec
// fails only for flattened members, which they do not have.
template <class T>
std::string write_text(const T& value) {
  pc::json::JsonWriter w;
  (void)pc::Codec<T>::write(value, w);
  return std::move(w).take();
}

template <class T>
std::string write_list(std::span<const T> items) {
  pc::json::JsonWriter w;
  w.begin_array();
  for (const T& item : items) (void)pc::Codec<T>::write(item, w);
  w.end_array();
  return std::move(w).take();
}

}  // namespace

std::string log_entry_to_json(const LogEntry& entry) { return write_text(entry); }
std::string log_entries_to_json(std::span<const LogEntry> entries) { return write_list(entries); }
std::string stack_frames_to_json(std::span<const StackFrame> frames) { return write_list(frames); }

std::string context_to_json(const nlohmann::json& context) {
  pc::json::JsonWriter w;
  w.value(context);
  return std::move(w).take();
}

namespace {

// One value of the codec C, then only white space.
template <class T, class C>
pc::CodecResult<T> read_text(std::string_view text) {
  pc::json::JsonReader reader(text);
  T out{};
  auto status = C::read(reader, out);
  // Checked only after a good read, so the first error is the one reported; a whole record
  // followed by "x" passes the read and fails here.
  if (status) status = reader.finish();
  if (!status) {
    // The reader adds the position to the error while it still stands where reading stopped, so
    // this comes before the error is moved out.
    reader.locate(status.error());
    return std::unexpected(std::move(status.error()));
  }
  return out;
}

}  // namespace

pc::CodecResult<LogEntry> log_entry_from_json(std::string_view text) {
  return read_text<LogEntry, ObjectOnly<LogEntry>>(text);
}

pc::CodecResult<std::vector<StackFrame>> stack_frames_from_json(std::string_view text) {
  return read_text<std::vector<StackFrame>, FrameListCodec<StackFrame>>(text);
}

}  // namespace plx::log_schema
