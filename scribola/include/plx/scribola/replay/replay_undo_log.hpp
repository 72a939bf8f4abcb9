#pragma once
// The record of everything a replay put into the host, kept in ascending
// offset so that a seek can take back what lies after its target and a stop
// can remove the replay's connections.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "plx/common/uuid.hpp"
#include "plx/plugin_exe_interface/outgoing_channel.hpp"

namespace plx::scribola {

struct UndoConnection {
  common::Uuid recorded_id;
  common::Uuid replay_id;
  friend bool operator==(const UndoConnection&, const UndoConnection&) = default;
};
// The ids the replayed comments were sent under (not the recorded ones).
struct UndoComments {
  std::vector<std::string> comment_ids;
  common::Uuid replay_connection_id;
  friend bool operator==(const UndoComments&, const UndoComments&) = default;
};
struct UndoMetadata {
  common::Uuid replay_connection_id;
  friend bool operator==(const UndoMetadata&, const UndoMetadata&) = default;
};

// The frame that carried an entry's effect, while a stop may still take it
// back before the link's writer has begun it.
struct SentFrame {
  std::shared_ptr<const plugin_exe_interface::FrameOwner> owner;
  std::uint64_t number = 0;
  bool taken_back() const { return owner && owner->taken_back(number); }
  friend bool operator==(const SentFrame&, const SentFrame&) = default;
};

struct UndoEntry {
  std::variant<UndoConnection, UndoComments, UndoMetadata> effect;
  std::int64_t offset_ms = 0;
  SentFrame frame{};
  friend bool operator==(const UndoEntry&, const UndoEntry&) = default;
};

class ReplayUndoLog {
 public:
  void clear();
  // Each record keeps the entries in offset order: an entry whose offset
  // lies before later ones (a connection re-added by a resumed run) goes
  // after the last entry with an offset at most its own.
  void record_connection(const common::Uuid& recorded_id, const common::Uuid& replay_id, std::int64_t offset_ms);
  // An effect whose frame was taken back is not recorded: the host never saw it.
  void record_comments(std::vector<std::string> comment_ids, const common::Uuid& replay_connection_id,
                       std::int64_t offset_ms, SentFrame frame = {});
  void record_metadata(const common::Uuid& replay_connection_id, std::int64_t offset_ms, SentFrame frame = {});
  // Forgets the entries whose frames the owner's withdraw took back, and
  // lowers the high-water mark to what is left (or the last cut).
  void drop_taken_back(const plugin_exe_interface::FrameOwner& owner);
  // Forgets every connection entry of this replay id and its mapping.
  void remove_id_mapping(const common::Uuid& replay_id);
  // Takes out the entries after the cut (in order), drops their connection
  // mappings and sets the high-water mark to the cut.
  std::vector<UndoEntry> truncate(std::int64_t cut_offset_ms);
  // Takes out every entry, drops their mappings, high-water mark 0.
  std::vector<UndoEntry> take_all();
  std::vector<common::Uuid> connection_replay_ids() const;

  // The replayed id of a recorded comment id, kept so that a later update or
  // deletion aimed at it (also in a resumed run) reaches the replayed copy.
  void map_message_id(std::string recorded, std::string replayed) { message_ids_[std::move(recorded)] = std::move(replayed); }

  const std::vector<UndoEntry>& entries() const noexcept { return entries_; }
  const std::map<common::Uuid, common::Uuid>& id_map() const noexcept { return id_map_; }
  const std::map<std::string, std::string>& message_ids() const noexcept { return message_ids_; }
  std::int64_t high_water_mark() const noexcept { return high_water_; }

 private:
  void insert(UndoEntry entry);
  void forget_mappings(const std::vector<UndoEntry>& taken);

  std::vector<UndoEntry> entries_;
  std::map<common::Uuid, common::Uuid> id_map_;
  std::map<std::string, std::string> message_ids_;
  std::int64_t high_water_ = 0;
  std::int64_t last_cut_ = 0;  // the high-water mark's floor
};

}  // namespace plx::scribola
