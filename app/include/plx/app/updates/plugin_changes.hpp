#pragma once

// The plugin ids being installed, updated or uninstalled at this moment. A
// change claims its id first; a second change of the same id while the first
// runs is refused, so two tasks never move the same plugin's files at once.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace plx::app {

class PluginChanges : public std::enable_shared_from_this<PluginChanges> {
 public:
  // Holds one id until it is destroyed.
  class Claim {
   public:
    Claim(std::shared_ptr<PluginChanges> owner, std::string id)
        : owner_(std::move(owner)), id_(std::move(id)) {}
    Claim(Claim&& other) noexcept = default;
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (owner_) owner_->release(id_);
    }

   private:
    std::shared_ptr<PluginChanges> owner_;
    std::string id_;
  };

  // None while the id is claimed already.
  std::optional<Claim> claim(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (!ids_.emplace(id).second) return std::nullopt;
    return Claim(shared_from_this(), std::string(id));
  }

 private:
  void release(const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_.erase(id);
  }

  std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;
};

// "Plugin '<id>' is already being changed."
inline std::string already_being_changed(std::string_view id) {
  return "Plugin '" + std::string(id) + "' is already being changed.";
}

}  // namespace plx::app
