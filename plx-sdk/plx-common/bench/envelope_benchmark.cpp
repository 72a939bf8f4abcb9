// Reading and writing a comment-received envelope holding a batch of 50 chat messages,
// against nlohmann's own parser on the same text.

#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "plx/common/message.hpp"

namespace pc = plx::common;
using nlohmann::json;

namespace {

// Builds one message whose shape depends only on the index, so each run measures the same input.
// Over indices 0 to 49, 8 senders are moderators (multiples of 7) and 4 messages are marked first
// (multiples of 13).
json chat_message(int i) {
  json parts = json::array();
  // Multi-byte characters, quotes and backslashes make the readers and writers deal with UTF-8 and
  // escapes, not just plain ASCII runs.
  parts.push_back({{"type", "text"}, {"text", fmt::format("こんにちは、配信ありがとう！ message {} \"quoted\" \\ end", i)}});
  parts.push_back({{"type", "emoji"}, {"id", fmt::format("e{}", i)}, {"alt", ":wave:"},
                   {"url", "https://cdn.example.com/emoji/wave.png"}});
  // Every tenth message is monetary: 5 of the 50, with value_minor running from 500 to 540.
  json kind = i % 10 == 0 ? json{{"kind", "monetary"},
                                 {"amount", {{"currency", "JPY"}, {"value_minor", 500 + i}}},
                                 {"recurring", false}}
                          : json{{"kind", "chat"}};
  return {
      {"id", fmt::format("msg-{:04}-{}", i, "a1b2c3d4e5f6")},
      {"timestamp_ms", 1700000000000LL + i * 731},
      {"kind", kind},
      {"sender",
       {{"id", fmt::format("UC{:020}", i * 7919)},
        {"display_name", {{{"type", "text"}, {"text", fmt::format("視聴者{}", i)}}}},
        {"avatar_url", "https://yt3.example.com/ytc/avatar=s64-c-k-c0x00ffffff-no-rj"},
        {"roles", i % 7 == 0 ? json::array({"moderator"}) : json::array()},
        {"badges", json::array({{{"id", "member"}, {"label", "Member (6 months)"}, {"image_url", nullptr}}})},
        {"show_id_with_display_name", false}}},
      {"content", {{"type", "rich"}, {"parts", parts}}},
      {"is_first", i % 13 == 0},
      {"score", 0.5 + i},
  };
}

// Built once, on the first call, and kept for the life of the program, so the benchmarks share
// identical bytes. Callers fetch it before their timed loop to keep the construction out of the
// measurement.
const std::string& sample_text() {
  static const std::string text = [] {
    json messages = json::array();
    for (int i = 0; i < 50; ++i) messages.push_back(chat_message(i));
    json payload = {{"connection_id", "67e55044-10b1-426f-9247-bb680e5fe0c8"},
                    {"envelope", {{"provider", "youtube"}, {"messages", messages}}}};
    pc::Message m = pc::Message::notify(pc::MessageType::CommentReceived, pc::Source::plugin(pc::PluginId("youtube")),
                                        pc::Destination::core(), std::move(payload));
    return pc::write_message_json(m);
  }();
  return text;
}

void BM_ReadMessage(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto m = pc::read_message_json(text);
    // Keeps the compiler from discarding a result that nothing else reads.
    benchmark::DoNotOptimize(m);
  }
  // Total bytes over all iterations, from which the library derives throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadMessage);

// The baseline for the ratio. RatioReporter looks up this function and BM_ReadMessage by name, so
// renaming either means changing the strings there.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse);

void BM_JsonValueFromText(benchmark::State& state) {
  const std::string& text = sample_text();
  for (auto _ : state) {
    auto v = pc::json_value_from_text(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonValueFromText);

void BM_WriteMessage(benchmark::State& state) {
  // Parsed outside the loop so that only writing is timed; value() throws if the sample cannot be
  // read back.
  const pc::Message m = pc::read_message_json(sample_text()).value();
  for (auto _ : state) {
    // A fresh string each time, so growing the buffer is part of the cost, as it is for the string
    // dump returns.
    std::string out;
    pc::write_message_json(m, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteMessage);

void BM_NlohmannDump(benchmark::State& state) {
  const json v = json::parse(sample_text());
  for (auto _ : state) {
    auto out = v.dump();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NlohmannDump);

// Prints how long our reader takes for the envelope relative to nlohmann's parse.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const std::string name = run.benchmark_name();
      // Names must match exactly, so an aggregate row such as BM_ReadMessage_mean is passed over,
      // and among repeated runs the last one wins.
      if (name == "BM_ReadMessage") ours_ = run.GetAdjustedRealTime();
      if (name == "BM_NlohmannParse") theirs_ = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Both times are needed; a filter that skips either benchmark leaves its zero in place and no
    // ratio is printed. With 200 for ours and 400 for theirs the line ends in 0.50.
    if (ours_ > 0 && theirs_ > 0) {
      fmt::print("envelope of {} bytes: read_message_json / nlohmann::json::parse = {:.2f}\n", sample_text().size(),
                 ours_ / theirs_);
    }
  }

 private:
  double ours_ = 0;
  double theirs_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv; anything left over ends the program before a
  // benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  // Passing the reporter replaces the default console output, which RatioReporter still produces
  // through its base class.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
