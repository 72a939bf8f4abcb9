// A core with recording plugins and page callback that write one trail:
// "plugin <id> <type>", "page <type>", and "save" whenever connections.json
// has been replaced since the last entry. The connections file lives in a
// temporary folder, its secrets under a key of that folder.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <plx/platform/os/data_protection.hpp>

#include "core_harness.hpp"

namespace plx::core::testing {

class Trail {
 public:
  explicit Trail(std::filesystem::path file) : file_(std::move(file)) {}

  void note(std::string entry, pc::Message message) {
    std::lock_guard lock(mutex_);
    check_save();
    entries_.push_back(std::move(entry));
    messages_.push_back(std::move(message));
  }
  // The entries since the last call, a final save included.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    check_save();
    messages_.clear();
    return std::exchange(entries_, {});
  }
  // The messages noted under `entry`, in order, since the last take().
  std::vector<pc::Message> messages(std::string_view entry) {
    std::lock_guard lock(mutex_);
    std::vector<pc::Message> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i] == entry) out.push_back(messages_[i]);
    }
    return out;
  }

 private:
  // Every save renames a new file into place, so the inode tells saves apart.
  void check_save() {
    struct stat st{};
    if (stat(file_.c_str(), &st) == 0 && st.st_ino != last_inode_) {
      last_inode_ = st.st_ino;
      entries_.push_back("save");
      messages_.emplace_back();
    }
  }
  std::filesystem::path file_;
  std::mutex mutex_;
  ino_t last_inode_ = 0;
  std::vector<std::string> entries_;
  std::vector<pc::Message> messages_;
};

class TrailHost final : public PluginHost {
 public:
  TrailHost(std::string name, std::shared_ptr<Trail> trail) : name_(std::move(name)), trail_(std::move(trail)) {}
  const std::string& physical_plugin_id() const noexcept override { return name_; }
  std::uint32_t abi_version() const noexcept override { return 2; }
  void send(pc::Message message) override {
    trail_->note("plugin " + std::string(message.dst.text()) + " " + std::string(pc::message_type_name(message.message_type)),
                 message);
  }
  boost::asio::awaitable<act::RequestResult<void>> shutdown() override {
    co_return act::RequestResult<void>{};
  }

 private:
  std::string name_;
  std::shared_ptr<Trail> trail_;
};

// A folder of its own for each core, removed at the end.
class ScratchDir {
 public:
  ScratchDir() : path_(std::filesystem::temp_directory_path() / ("plx-conn-" + pc::Uuid::new_v4().to_string())) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The sealer of a key in `dir`.
inline SecretSealer test_sealer(const std::filesystem::path& key_file) {
  auto protection = std::make_shared<platform::os::DataProtection>(*platform::os::DataProtection::open(key_file));
  return SecretSealer{
      .protect = [protection](std::string_view plain, std::string_view member) { return protection->protect(plain, member); },
      .unprotect = [protection](std::string_view sealed,
                                std::string_view member) { return protection->unprotect(sealed, member); },
  };
}

inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

struct TrailCore {
  // `configure` runs on the core before it starts, after the file and key are set.
  explicit TrailCore(const std::filesystem::path& dir, const std::function<void(CoreActor&)>& configure = {})
      : file(dir / "settings" / "connections.json"),
        trail(std::make_shared<Trail>(file)),
        harness([&](CoreActor& c) {
          c.set_connections_file(file);
          c.set_secret_sealer(test_sealer(dir / "key" / "data-protection.key"));
          c.set_ui_callback([t = trail](pc::Message m) {
            t->note("page " + std::string(pc::message_type_name(m.message_type)), m);
          });
          if (configure) configure(c);
        }) {}

  // A library with one greeted plugin; what the greeting sent is taken off the trail.
  void greet(const std::string& plugin_id) {
    auto host = std::make_shared<TrailHost>("lib-" + plugin_id, trail);
    hosts.push_back(host);
    harness.core.post(RegisterPhysicalPlugin{host, "lib-" + plugin_id, plugin_id});
    harness.deliver("lib-" + plugin_id, from_plugin(plugin_id, Type::PluginHello, pc::Destination::core(),
                                                    hello_payload(plugin_id, {"comment-provider"})));
    harness.sync();
  }
  void from(const std::string& plugin_id, Type type, Json payload) {
    harness.deliver("lib-" + plugin_id, from_plugin(plugin_id, type, pc::Destination::core(), std::move(payload)));
    harness.sync();
  }
  void add_site(const std::string& plugin_id, const std::string& site_id, const std::string& name = "Site") {
    from(plugin_id, Type::AddSite, Json{{"site_id", site_id}, {"display_name", name}, {"options_schema", Json::object()}});
  }
  std::vector<Connection> connections() { return harness.core.request_blocking(GetConnections{}, kNoHang).value(); }
  Connection connection(const pc::Uuid& id) {
    for (auto& c : connections()) {
      if (c.connection_id == id) return c;
    }
    ADD_FAILURE() << "no connection " << id.to_string();
    return {};
  }

  std::filesystem::path file;
  std::shared_ptr<Trail> trail;
  CoreHarness harness;
  std::vector<std::shared_ptr<TrailHost>> hosts;
};

}  // namespace plx::core::testing
