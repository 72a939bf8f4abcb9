#pragma once
// Compact JSON text writer appending to one growing buffer. Strings escape only '"', '\\'
// and the C0 controls (\b \t \n \f \r, the others as \u00xx in lower-case hex); every
// other character, '/' and all non-ASCII included, is written as itself. Floating-point
// numbers are written in the shortest form that reads back as the same double and always
// contain '.' or 'e', so they read back as floating point; non-finite ones are null.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plx::common::json {

void append_escaped_string(std::string& out, std::string_view s);
void append_double(std::string& out, double d);

class JsonWriter {
 public:
  JsonWriter() = default;
  explicit JsonWriter(std::string initial) : out_(std::move(initial)) {}

  void begin_object() { separate(); out_ += '{'; comma_ = false; }
  void end_object() { out_ += '}'; comma_ = true; }
  void begin_array() { separate(); out_ += '['; comma_ = false; }
  void end_array() { out_ += ']'; comma_ = true; }
  void key(std::string_view k) {
    separate();
    append_escaped_string(out_, k);
    out_ += ':';
    comma_ = false;
  }

  void string(std::string_view s) { separate(); append_escaped_string(out_, s); comma_ = true; }
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  void floating(double v) { separate(); append_double(out_, v); comma_ = true; }
  void boolean(bool v) { separate(); out_ += v ? "true" : "false"; comma_ = true; }
  void null() { separate(); out_ += "null"; comma_ = true; }
  // A whole value tree; objects come out in the tree's (sorted) key order.
  void value(const nlohmann::json& v);

  const std::string& text() const& noexcept { return out_; }
  std::string take() && noexcept { return std::move(out_); }

 private:
  void separate() {
    if (comma_) out_ += ',';
  }
  std::string out_;
  bool comma_ = false;
};

}  // namespace plx::common::json
