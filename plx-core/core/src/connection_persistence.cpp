/*
 * Reads and writes the connections file as indented JSON, with secret input members sealed on disk
 * and readable in memory. Loading runs from the raw bytes through a UTF-8 check and the parser to
 * unprotect_secrets; saving runs through with_protected_secrets, the serializer and pretty to
 * replace_file. A secret that cannot be unsealed travels in sealed_secrets from load to save, so
 * callers must carry that field along. keep_unreadable_copy sets a file aside under a new name,
 * which has to happen before a save replaces it.
 */
#include "plx/core/connection_persistence.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include <plx/logging/log.hpp>
#include <plx/common/utf8.hpp>
#include <plx/platform/os/copy_file.hpp>
#include <plx/platform/os/data_protection.hpp>
#include <plx/platform/os/read_file.hpp>
#include <plx/platform/os/replace_file.hpp>

namespace plx::core {

namespace pc = plx::common;
namespace fs = std::filesystem;
using plx::log::field;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kTarget = "plx::core::connection_persistence";
// A protected member is stored as {"$protected": sealed text}: a plain value is
// text, so the two cannot be mistaken for each other.
constexpr std::string_view kProtectedKey = "$protected";

// `text` with every quoted text ("…", escapes inside) replaced by "…".
std::string without_quoted_texts(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      // A backslash takes the next character with it, so "a\"b" is one text that ends at the last
      // quote. A backslash at the very end moves `end` past the size, which the < tests allow for.
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (end < text.size()) {
        out += "\"…\"";
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// `text` with every "<kind> `value`" of a number, boolean or variant name
// shortened to its kind.
std::string without_quoted_values(std::string_view text) {
  static constexpr std::string_view kinds[] = {"integer ", "floating point ", "boolean ", "variant "};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '`') {
      // The words already written decide: in "integer `42`" the output ends with "integer ", so
      // the value goes and "integer" stays. In "missing field `url`" no kind matches and the name
      // is copied.
      const auto kind = std::ranges::find_if(kinds, [&](std::string_view k) { return out.ends_with(k); });
      const std::size_t end = text.find('`', i + 1);
      if (kind != std::end(kinds) && end != std::string_view::npos) {
        out.pop_back();  // the space before the value
        i = end;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The reader's error without the values it quotes from the file: texts and
// numbers are named by their kind only, field names stay. A plain scan: the
// error may quote a value of any length.
std::string without_file_values(const std::string& error) {
  // Quoted texts go first, so a backtick inside one cannot be taken for the start of a quoted
  // value in the second pass.
  return without_quoted_values(without_quoted_texts(error));
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Re-indents compact JSON text: one key or element per line, ": " after keys,
// empty containers kept on one line.
std::string pretty(std::string_view compact) {
  // A single scan that does not parse: it expects valid JSON without whitespace between tokens.
  // For example {"a":[1],"b":{}} puts 1 on its own line at depth 2, four spaces in, and leaves {}
  // closed on the line of "b".
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char ch = compact[i];
    if (in_string) {
      out += ch;
      // The escaped character is copied along with its backslash, so \" does not end the string.
      // Brackets, commas and colons inside strings are copied without touching the layout.
      if (ch == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (ch == '"') {
        in_string = false;
      }
      continue;
    }
    switch (ch) {
      case '"':
        in_string = true;
        out += ch;
        break;
      case '{':
      case '[': {
        const char close = ch == '{' ? '}' : ']';
        out += ch;
        // Looks one character ahead and consumes the closing bracket too; otherwise the case for
        // it would lower a depth that was not raised.
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += close;
          ++i;
        } else {
          newline(out, ++depth);
        }
        break;
      }
      case '}':
      case ']':
        newline(out, --depth);
        out += ch;
        break;
      case ',':
        out += ',';
        newline(out, depth);
        break;
      case ':': out += ": "; break;
      default: out += ch;
    }
  }
  return out;
}

// Exactly one member is required, so an object with further keys beside "$protected" is treated as
// ordinary data.
bool is_protected_form(const Json& v) {
  return v.is_object() && v.size() == 1 && v.begin().key() == kProtectedKey && v.begin()->is_string();
}

// Turns the protected members of every input state back into text. One that
// cannot be (the key is out of reach this run, or the file is another user's)
// leaves the input state and is kept in its stored form, to be written back.
void unprotect_secrets(ConnectionsStorage& storage, const SecretSealer& sealer) {
  for (auto& c : storage.connections) {
    if (!c.input_state || !c.input_state->is_object()) continue;
    for (std::string_view member : kSecretInputMembers) {
      auto it = c.input_state->find(member);
      // Plain text is left as it is, so a file holding an unsealed secret still loads; the secret
      // is sealed at the next save.
      if (it == c.input_state->end() || !is_protected_form(*it)) continue;
      // The member name is passed along with the sealed text and must be the same one that protect
      // was given. A sealer without an unprotect function is handled like a failed one.
      auto plain = sealer.unprotect ? sealer.unprotect(it->begin()->get_ref<const std::string&>(), member)
                                    : std::expected<std::string, std::string>(std::unexpected("no data protection"));
      if (plain) {
        *it = std::move(*plain);
        continue;
      }
      PLX_WARN(kTarget, "A protected connection secret cannot be read back; it is kept in the file as stored",
               field("connection_id", c.connection_id.to_string()), field("connection_name", c.name),
               field("member", member), field("error", plain.error()));
      // The value must be moved out before the erase, which invalidates `it`. Once erased, the
      // rest of the program sees the member as absent rather than as a sealed object.
      c.sealed_secrets.insert_or_assign(std::string(member), std::move(*it));
      c.input_state->erase(it);
    }
  }
}

// A copy of the storage as it is written: text secrets in their protected
// form, and the secrets kept sealed back in place unless a text replaced them.
ConnectionsStorage with_protected_secrets(const ConnectionsStorage& storage, const SecretSealer& sealer) {
  // Works on a copy, so the caller's connections keep their readable secrets after a save.
  ConnectionsStorage out = storage;
  for (auto& c : out.connections) {
    for (std::string_view member : kSecretInputMembers) {
      const auto sealed = c.sealed_secrets.find(member);
      if (c.input_state && c.input_state->is_object()) {
        auto it = c.input_state->find(member);
        if (it != c.input_state->end() && it->is_string()) {
          auto protected_text = sealer.protect ? sealer.protect(it->get_ref<const std::string&>(), member)
                                               : std::expected<std::string, std::string>(std::unexpected("no data protection"));
          if (protected_text) {
            *it = Json{{kProtectedKey, std::move(*protected_text)}};
            // Skips the sealed form below: text entered since the load takes precedence over the
            // stored secret.
            continue;
          }
          PLX_WARN(kTarget, "A connection secret cannot be protected and is left out of the file",
                   field("connection_id", c.connection_id.to_string()), field("connection_name", c.name),
                   field("member", member), field("error", protected_text.error()));
          // Left out rather than written in plain text. Control then falls through, so a sealed
          // form kept from the load still goes back in.
          c.input_state->erase(it);
        } else if (it != c.input_state->end() && !it->is_null()) {
          continue;  // not a secret the user typed; written as it is
        }
      }
      if (sealed == c.sealed_secrets.end()) continue;
      // A sealed secret needs an object to live in, so a missing or null state becomes one. A
      // state of another type, such as an array, is left as it is and the secret is not added.
      if (!c.input_state || c.input_state->is_null()) c.input_state = Json::object();
      if (c.input_state->is_object()) (*c.input_state)[std::string(member)] = sealed->second;
    }
  }
  return out;
}

// Uses gmtime_r with a local tm, so no static buffer is shared between threads. The result has no
// colons or spaces and serves as part of a file name in keep_unreadable_copy.
std::string utc_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

// The current user's key, opened once, on first use.
struct LazyProtection {
  // Guards the first opening, since protect and unprotect may be called from different threads.
  std::mutex mutex;
  // Holds the outcome, failure included: a key that could not be opened is not tried again through
  // the same sealer.
  std::optional<std::expected<platform::os::DataProtection, std::string>> opened;

  const std::expected<platform::os::DataProtection, std::string>& get() {
    std::lock_guard lock(mutex);
    if (!opened) {
      auto file = platform::os::DataProtection::default_key_file();
      opened = file ? platform::os::DataProtection::open(*file)
                    : std::expected<platform::os::DataProtection, std::string>(std::unexpected(file.error()));
    }
    // The reference stays valid after the lock is released because `opened` is not assigned again
    // once set.
    return *opened;
  }
};

}  // namespace

SecretSealer user_secret_sealer() {
  // Both functions share one key object, which lives as long as any copy of either of them.
  // Creating the sealer does not touch the key file; the first call does.
  auto key = std::make_shared<LazyProtection>();
  return SecretSealer{
      .protect = [key](std::string_view plain, std::string_view member) -> std::expected<std::string, std::string> {
        const auto& p = key->get();
        if (!p) return std::unexpected(p.error());
        return p->protect(plain, member);
      },
      .unprotect = [key](std::string_view sealed, std::string_view member) -> std::expected<std::string, std::string> {
        const auto& p = key->get();
        if (!p) return std::unexpected(p.error());
        return p->unprotect(sealed, member);
      },
  };
}

// Gives the storage in the file's layout but as it stands, without the sealing step of
// save_connections. A serialization failure gives an empty string.
std::string connections_text(const ConnectionsStorage& storage) {
  auto compact = pc::to_json_text(storage);
  return compact ? pretty(*compact) : std::string();
}

// The sealer is needed only after parsing; a secret it cannot open is logged and does not fail the
// load.
std::expected<ConnectionsStorage, std::string> load_connections(const fs::path& path, const SecretSealer& sealer) {
  const std::string path_text = path.string();
  PLX_DEBUG(kTarget, "Loading connections from file", field("path", path_text));
  auto text = platform::os::read_file(path);
  // Only a missing file counts as an empty list. Other read errors are returned, so the caller can
  // tell "nothing saved yet" from "could not be read" and avoid overwriting the latter.
  if (!text && text.error().kind == platform::os::FileReadError::Kind::missing) {
    PLX_INFO(kTarget, "Connections file does not exist, returning empty storage", field("path", path_text));
    return ConnectionsStorage::new_();
  }
  if (!text) return std::unexpected("Failed to read connections file: " + text.error().text);
  if (!common::is_valid_utf8(*text))
    return std::unexpected(std::string("Failed to read connections file: stream did not contain valid UTF-8"));
  auto storage = pc::from_json_text<ConnectionsStorage>(*text);
  if (!storage) {
    // The cleaned text is used for both the log and the returned error, so values from the file
    // reach neither.
    const std::string error = without_file_values(storage.error().text);
    PLX_ERROR(kTarget, "Failed to parse connections.json", field("path", path_text), field("error", error));
    return std::unexpected("Failed to parse connections.json: " + error);
  }
  unprotect_secrets(*storage, sealer);
  PLX_INFO(kTarget, "Connections loaded successfully", field("path", path_text),
           field("connection_count", storage->connections.size()), field("schema_version", storage->schema_version));
  return std::move(*storage);
}

std::expected<void, std::string> save_connections(const ConnectionsStorage& storage, const fs::path& path,
                                                  const SecretSealer& sealer) {
  const std::string path_text = path.string();
  PLX_DEBUG(kTarget, "Saving connections to file", field("path", path_text),
            field("connection_count", storage.connections.size()));
  // A bare file name has no directory part, so there is nothing to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("Failed to create parent directory: " + ec.message());
  }
  // Sealing and serializing come before the file is touched, so a serialization failure leaves the
  // existing file as it was.
  auto compact = pc::to_json_text(with_protected_secrets(storage, sealer));
  if (!compact) return std::unexpected("Failed to serialize connections: " + compact.error().text);
  if (auto written = platform::os::replace_file(path, pretty(*compact)); !written)
    return std::unexpected("Failed to write connections file: " + written.error());
  PLX_INFO(kTarget, "Connections saved successfully", field("path", path_text),
           field("connection_count", storage.connections.size()));
  return {};
}

// Copies the file and leaves the original in place. The stamp has a resolution of one second, so a
// second copy within that second gets the suffix "-2", then "-3" and so on.
std::expected<fs::path, std::string> keep_unreadable_copy(const fs::path& path) {
  const std::string base = path.string() + ".corrupt-" + utc_stamp();
  for (int n = 1;; ++n) {
    fs::path copy = n == 1 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n));
    const std::error_code ec = platform::os::copy_file(path, copy);
    if (!ec) {
      PLX_WARN(kTarget, "Kept a copy of the unreadable connections file", field("path", path.string()),
               field("copy", copy.string()));
      return copy;
    }
    // Only a name already taken is worth another try; other errors end the loop at once. The limit
    // of 100 names keeps it from running on.
    if (ec != std::errc::file_exists || n >= 100)
      return std::unexpected(fmt::format("Failed to keep a copy of the unreadable connections file: {}", ec.message()));
  }
}

}  // namespace plx::core
