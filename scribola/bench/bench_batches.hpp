#pragma once
// What the recorder's benchmarks share: comment batches of 50 messages as the
// host sends them, a temporary folder, and percentiles.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plx/common/message.hpp"
#include "plx/common/model/envelope.hpp"
#include "plx/common/payload/comment.hpp"

namespace plx::scribola::bench {

namespace fs = std::filesystem;

inline constexpr std::string_view kConnection = "0b0c7a34-5b52-4f43-9f39-6e0d3a4c2a11";
inline constexpr long kBatch = 50;

// One chat message of a batch, with the fields a live site fills.
inline common::ProviderMessage bench_message(std::string id, long sender) {
  common::ProviderMessage m;
  m.id = std::move(id);
  m.service = "youtube";
  m.channel = "UCbench";
  m.sender.id = "u" + std::to_string(sender);
  m.sender.display_name = {common::TextPart{"視聴者" + std::to_string(sender)}};
  m.sender.avatar_url = "https://yt3.example/avatar/" + std::to_string(sender);
  m.timestamp = 1700000000;
  m.kind = common::ChatKind{};
  m.content = common::TextContent{{common::TextPart{"配信についてのコメント comment about the stream"}}};
  m.metadata = nullptr;
  return m;
}

// The batch of the messages with ids "m<first>" … "m<first + 49>".
inline common::PlxEnvelope batch_of(long first) {
  common::PlxEnvelope envelope;
  envelope.event_id = common::Uuid::new_v4();
  envelope.connection_id = *common::Uuid::parse(kConnection);
  envelope.received_at = 1700000000000;
  for (long k = 0; k < kBatch; ++k) envelope.messages.push_back(bench_message("m" + std::to_string(first + k), k));
  return envelope;
}

inline common::Message from_core(common::MessageType type, nlohmann::json payload) {
  return common::Message::notify(type, common::Source::core(), common::Destination::broadcast(), std::move(payload));
}

// The comment-received frame of a batch as the host writes it, made from one
// written frame by putting each batch's ids in place: a sender at 150,000
// comments a second must not spend its time writing JSON.
class BatchFrames {
 public:
  BatchFrames() {
    common::PlxEnvelope envelope = batch_of(0);
    for (long k = 0; k < kBatch; ++k) envelope.messages[static_cast<std::size_t>(k)].id = marker(k);
    const common::CommentReceivedPayload payload{envelope.connection_id, envelope};
    const std::string text =
        common::write_message_json(from_core(common::MessageType::CommentReceived, *common::to_json_value(payload)));
    std::size_t from = 0;
    for (long k = 0; k < kBatch; ++k) {
      const std::string m = "\"" + marker(k) + "\"";
      const std::size_t at = text.find(m, from);
      pieces_.push_back(text.substr(from, at - from + 2));  // up to the quote and the "m" of the id
      from = at + m.size() - 1;                              // from the closing quote
    }
    pieces_.push_back(text.substr(from));
    for (const auto& piece : pieces_) size_ += piece.size();
  }

  // The frame of the batch whose first message id is "m<first>".
  std::string frame(long first) const {
    std::string out;
    out.reserve(size_ + static_cast<std::size_t>(kBatch) * 12);
    for (long k = 0; k < kBatch; ++k) {
      out += pieces_[static_cast<std::size_t>(k)];
      out += std::to_string(first + k);
    }
    out += pieces_.back();
    return out;
  }

 private:
  static std::string marker(long k) { return "m#" + std::to_string(k) + "#"; }
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

struct TempFolder {
  fs::path path;
  explicit TempFolder(const std::string& name)
      : path(fs::temp_directory_path() / ("scribola-bench-" + name + "-" + common::Uuid::new_v4().to_string())) {
    fs::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

}  // namespace plx::scribola::bench
