#include "plx/core/connection_persistence.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <system_error>

#include <fmt/format.h>

#include <plx/logging/log.hpp>
#include <plx/platform/os/data_protection.hpp>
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

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const bool overlong = (n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// The reader's error without the values it quotes from the file: texts and
// numbers are named by their kind only, field names stay.
std::string without_file_values(const std::string& error) {
  static const std::regex quoted(R"("(?:[^"\\]|\\.)*")");
  static const std::regex value(R"((integer|floating point|boolean|variant) `[^`]*`)");
  return std::regex_replace(std::regex_replace(error, quoted, "\"…\""), value, "$1");
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Re-indents compact JSON text: one key or element per line, ": " after keys,
// empty containers kept on one line.
std::string pretty(std::string_view compact) {
  std::string out;
  out.reserve(compact.size() * 2);
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < compact.size(); ++i) {
    const char ch = compact[i];
    if (in_string) {
      out += ch;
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

std::string errno_text() { return std::strerror(errno); }

bool is_protected_form(const Json& v) {
  return v.is_object() && v.size() == 1 && v.begin().key() == kProtectedKey && v.begin()->is_string();
}

// Turns the protected members of every input state back into text.
void unprotect_secrets(ConnectionsStorage& storage, const SecretSealer& sealer) {
  for (auto& c : storage.connections) {
    if (!c.input_state || !c.input_state->is_object()) continue;
    for (std::string_view member : kSecretInputMembers) {
      auto it = c.input_state->find(member);
      if (it == c.input_state->end() || !is_protected_form(*it)) continue;
      auto plain = sealer.unprotect ? sealer.unprotect(it->begin()->get_ref<const std::string&>(), member)
                                    : std::expected<std::string, std::string>(std::unexpected("no data protection"));
      if (plain) {
        *it = std::move(*plain);
        continue;
      }
      PLX_WARN(kTarget, "A protected connection secret cannot be read back and is dropped",
               field("connection_id", c.connection_id.to_string()), field("connection_name", c.name),
               field("member", member), field("error", plain.error()));
      c.input_state->erase(it);
    }
  }
}

// A copy of the storage whose text secrets are in their protected form.
ConnectionsStorage with_protected_secrets(const ConnectionsStorage& storage, const SecretSealer& sealer) {
  ConnectionsStorage out = storage;
  for (auto& c : out.connections) {
    if (!c.input_state || !c.input_state->is_object()) continue;
    for (std::string_view member : kSecretInputMembers) {
      auto it = c.input_state->find(member);
      if (it == c.input_state->end() || !it->is_string()) continue;
      auto sealed = sealer.protect ? sealer.protect(it->get_ref<const std::string&>(), member)
                                   : std::expected<std::string, std::string>(std::unexpected("no data protection"));
      if (sealed) {
        *it = Json{{kProtectedKey, std::move(*sealed)}};
        continue;
      }
      PLX_WARN(kTarget, "A connection secret cannot be protected and is left out of the file",
               field("connection_id", c.connection_id.to_string()), field("connection_name", c.name),
               field("member", member), field("error", sealed.error()));
      c.input_state->erase(it);
    }
  }
  return out;
}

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
  std::mutex mutex;
  std::optional<std::expected<platform::os::DataProtection, std::string>> opened;

  const std::expected<platform::os::DataProtection, std::string>& get() {
    std::lock_guard lock(mutex);
    if (!opened) {
      auto file = platform::os::DataProtection::default_key_file();
      opened = file ? platform::os::DataProtection::open(*file)
                    : std::expected<platform::os::DataProtection, std::string>(std::unexpected(file.error()));
    }
    return *opened;
  }
};

}  // namespace

SecretSealer user_secret_sealer() {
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

std::string connections_text(const ConnectionsStorage& storage) {
  auto compact = pc::to_json_text(storage);
  return compact ? pretty(*compact) : std::string();
}

std::expected<ConnectionsStorage, std::string> load_connections(const fs::path& path, const SecretSealer& sealer) {
  const std::string path_text = path.string();
  PLX_DEBUG(kTarget, "Loading connections from file", field("path", path_text));
  std::error_code ec;
  if (fs::status(path, ec).type() == fs::file_type::not_found || ec) {
    PLX_INFO(kTarget, "Connections file does not exist, returning empty storage", field("path", path_text));
    return ConnectionsStorage::new_();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("Failed to read connections file: " + errno_text());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("Failed to read connections file: " + errno_text());
  if (!valid_utf8(text))
    return std::unexpected(std::string("Failed to read connections file: stream did not contain valid UTF-8"));
  auto storage = pc::from_json_text<ConnectionsStorage>(text);
  if (!storage) {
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
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected("Failed to create parent directory: " + ec.message());
  }
  auto compact = pc::to_json_text(with_protected_secrets(storage, sealer));
  if (!compact) return std::unexpected("Failed to serialize connections: " + compact.error().text);
  if (auto written = platform::os::replace_file(path, pretty(*compact)); !written)
    return std::unexpected("Failed to write connections file: " + written.error());
  PLX_INFO(kTarget, "Connections saved successfully", field("path", path_text),
           field("connection_count", storage.connections.size()));
  return {};
}

std::expected<fs::path, std::string> keep_unreadable_copy(const fs::path& path) {
  const std::string base = path.string() + ".corrupt-" + utc_stamp();
  for (int n = 1;; ++n) {
    fs::path copy = n == 1 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, n));
    std::error_code ec;
    if (fs::copy_file(path, copy, fs::copy_options::none, ec)) {
      PLX_WARN(kTarget, "Kept a copy of the unreadable connections file", field("path", path.string()),
               field("copy", copy.string()));
      return copy;
    }
    if (ec != std::errc::file_exists || n >= 100)
      return std::unexpected(fmt::format("Failed to keep a copy of the unreadable connections file: {}", ec.message()));
  }
}

}  // namespace plx::core
