/*
 * Keeps the effects of a replay sorted by offset, so that those after a cut, or all of them, can
 * be handed back to the caller for undoing. Recording a connection also maps its recorded id to
 * the replayed one, and taking its entry out drops that mapping. The high-water mark rises with
 * each insert and is set anew by cuts, clears and dropped frames.
 */
#include "plx/scribola/replay/replay_undo_log.hpp"

#include <algorithm>

namespace plx::scribola {

void ReplayUndoLog::clear() {
  entries_.clear();
  id_map_.clear();
  message_ids_.clear();
  high_water_ = 0;
  last_cut_ = 0;
}

void ReplayUndoLog::insert(UndoEntry entry) {
  high_water_ = std::max(high_water_, entry.offset_ms);
  // The upper bound puts an entry behind those of equal offset, so ties stay in the order they
  // were recorded.
  auto at = std::upper_bound(entries_.begin(), entries_.end(), entry.offset_ms,
                             [](std::int64_t offset, const UndoEntry& e) { return offset < e.offset_ms; });
  entries_.insert(at, std::move(entry));
}

void ReplayUndoLog::record_connection(const common::Uuid& recorded_id, const common::Uuid& replay_id,
                                      std::int64_t offset_ms) {
  id_map_[recorded_id] = replay_id;
  insert({UndoConnection{recorded_id, replay_id}, offset_ms});
}

void ReplayUndoLog::record_comments(std::vector<std::string> comment_ids, const common::Uuid& replay_connection_id,
                                    std::int64_t offset_ms, SentFrame frame) {
  // A frame already taken back leaves nothing to undo.
  if (frame.taken_back()) return;
  insert({UndoComments{std::move(comment_ids), replay_connection_id}, offset_ms, std::move(frame)});
}

void ReplayUndoLog::record_metadata(const common::Uuid& replay_connection_id, std::int64_t offset_ms,
                                    SentFrame frame) {
  if (frame.taken_back()) return;
  insert({UndoMetadata{replay_connection_id}, offset_ms, std::move(frame)});
}

void ReplayUndoLog::drop_taken_back(const plugin_exe_interface::FrameOwner& owner) {
  const auto dropped = std::erase_if(
      entries_, [&](const UndoEntry& e) { return e.frame.owner.get() == &owner && e.frame.taken_back(); });
  if (dropped == 0) return;
  // Starts from the last cut, not zero: after a cut at 3000 with only 1000 and 2000 left, the mark
  // is 3000.
  high_water_ = last_cut_;
  for (const auto& e : entries_) high_water_ = std::max(high_water_, e.offset_ms);
}

void ReplayUndoLog::remove_id_mapping(const common::Uuid& replay_id) {
  auto is_it = [&](const UndoEntry& e) {
    const auto* c = std::get_if<UndoConnection>(&e.effect);
    return c != nullptr && c->replay_id == replay_id;
  };
  auto found = std::find_if(entries_.begin(), entries_.end(), is_it);
  if (found == entries_.end()) return;
  // Must come before the erase below, which invalidates the iterator.
  id_map_.erase(std::get<UndoConnection>(found->effect).recorded_id);
  std::erase_if(entries_, is_it);
}

void ReplayUndoLog::forget_mappings(const std::vector<UndoEntry>& taken) {
  for (const auto& e : taken)
    if (const auto* c = std::get_if<UndoConnection>(&e.effect)) id_map_.erase(c->recorded_id);
}

std::vector<UndoEntry> ReplayUndoLog::truncate(std::int64_t cut_offset_ms) {
  // Entries exactly at the cut stay: of 100, 200 and 300, a cut at 200 takes only 300.
  auto first = std::upper_bound(entries_.begin(), entries_.end(), cut_offset_ms,
                                [](std::int64_t offset, const UndoEntry& e) { return offset < e.offset_ms; });
  std::vector<UndoEntry> taken(std::make_move_iterator(first), std::make_move_iterator(entries_.end()));
  entries_.erase(first, entries_.end());
  forget_mappings(taken);
  high_water_ = cut_offset_ms;
  last_cut_ = cut_offset_ms;
  return taken;
}

std::vector<UndoEntry> ReplayUndoLog::take_all() {
  std::vector<UndoEntry> taken = std::move(entries_);
  // A moved-from vector has no guaranteed contents, so it is emptied explicitly.
  entries_.clear();
  forget_mappings(taken);
  message_ids_.clear();
  high_water_ = 0;
  last_cut_ = 0;
  return taken;
}

std::vector<common::Uuid> ReplayUndoLog::connection_replay_ids() const {
  std::vector<common::Uuid> ids;
  for (const auto& e : entries_)
    if (const auto* c = std::get_if<UndoConnection>(&e.effect)) ids.push_back(c->replay_id);
  return ids;
}

}  // namespace plx::scribola
