// Reading and writing a realistic comment batch: 50 messages of mixed kinds,
// senders with badges and pictures, rich text with emotes. The DOM parse of
// the same text by simdjson is the reference for the reading figure.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <string>

#include "plx/common/model/model.hpp"

namespace {

using namespace plx::common;

// Five full rounds of the ten-step pattern in kind_for, which makes 30 chat messages and 5 each of
// monetary, timeout, delete and membership. set_counters multiplies by it as well, so the item
// rate counts messages, not batches.
constexpr int batch_size = 50;

// Picks the kind object by the last digit of i. The tag is written first and a nested tag right
// after it, which is the layout the tag-first reader can take without going back to the generic
// one.
std::string kind_for(int i) {
    switch (i % 10) {
        case 3:
            // The amount grows with i: message 3 gets 2000 and message 13 gets 7000.
            return R"({"kind":"monetary","amount":{"currency":"JPY","value_minor":)" +
                   std::to_string(500 * (i + 1)) + R"(},"tier":"gold","recurring":false})";
        // i is at least 5 here, so i - 1 names an earlier sender: message 5 times out UCuser4, who
        // wrote msg-4.
        case 5: return R"({"kind":"moderation","action":"timeout","target_user_id":"UCuser)" +
                       std::to_string(i - 1) + R"(","duration_sec":600})";
        // Message 7 withdraws msg-5; the prefix has to match the "id" that message_text writes.
        case 7: return R"({"kind":"system","system_kind":"message_delete","target_message_id":"msg-)" +
                       std::to_string(i - 2) + R"("})";
        case 9: return R"({"kind":"system","system_kind":"membership"})";
        default: return R"({"kind":"chat"})";
    }
}

// Pastes the JSON together without escaping anything, so whatever is inserted must already be
// valid JSON text, as the numbers and the object from kind_for are.
std::string message_text(int i) {
    const std::string n = std::to_string(i);
    std::string badges = R"([{"id":"moderator","name":"Moderator","image_url":"https://yt3.example.com/badges/mod.png"})";
    // Even messages carry two badges and odd ones one. With the role test on i % 4 below, message
    // 0 is a moderator with two badges, message 2 a viewer with two, message 1 a viewer with one.
    if (i % 2 == 0) {
        badges += R"(,{"id":"member-12","name":"Member for 1 year","image_url":"https://yt3.example.com/badges/m12.png"})";
    }
    badges += "]";
    return R"({"id":"msg-)" + n + R"(","platform_message_id":"ChwKGkNJ)" + n +
           R"(QUFBQUFBQUFB","service":"youtube","channel":"UCchannel0123456789",)"
           R"("sender":{"id":"UCuser)" + n +
           R"(","display_name":[{"type":"text","text":"視聴者)" + n +
           R"(さん"}],"show_id_with_display_name":false,"badges":)" + badges +
           (i % 4 == 0 ? R"(,"role":"moderator")" : R"(,"role":"viewer")") +
           R"(,"avatar_url":"https://yt4.example.com/avatars/)" + n +
           R"(/photo.jpg"},"timestamp":)" + std::to_string(1700000000 + i) + R"(,"kind":)" +
           kind_for(i) +
           R"(,"content":{"content_type":"text","text":[{"type":"text","text":"こんにちは、配信ありがとうございます！ "},)"
           R"({"type":"image","url":"https://yt3.example.com/emoji/hello.png","width":24,"height":24,"alt":":hello:"},)"
           R"({"type":"text","text":" 今日も楽しみにしています"}]},)"
           R"("metadata":{"author_channel_id":"UCuser)" + n +
           R"(","is_verified":false,"action_type":"addChatItemAction"}})";
}

const std::string& batch_text() {
    // Built on the first call and kept for the whole run, so later calls cost no building and the
    // returned reference stays valid.
    static const std::string text = [] {
        std::string messages;
        for (int i = 0; i < batch_size; ++i) {
            if (i != 0) messages += ',';
            messages += message_text(i);
        }
        return R"({"event_id":"6f1c0a6e-2b7d-4c1e-9a53-0d2e8f4b7a10","connection_id":"0b8e1f2a-3c4d-4e5f-8a9b-112233445566",)"
               R"("messages":[)" + messages + R"(],"received_at":1700000000123})";
    }();
    return text;
}

// Call it after the timing loop, when the iteration count is final. The writing benchmarks also
// count the size of the source text, whatever length they write, so all byte rates share one
// scale.
void set_counters(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * batch_size);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(batch_text().size()));
}

void TextToEnvelope(benchmark::State& state) {
    const std::string& text = batch_text();
    for (auto _ : state) {
        auto envelope = from_json_text<PlxEnvelope>(text);
        if (!envelope) {
            // The library requires leaving the loop after SkipWithError, hence the break.
            state.SkipWithError(envelope.error().text.c_str());
            break;
        }
        benchmark::DoNotOptimize(envelope);
    }
    set_counters(state);
}
BENCHMARK(TextToEnvelope);

// The road of a comment-received payload: text into a value, the value into
// the batch.
void TextToValueToEnvelope(benchmark::State& state) {
    const std::string& text = batch_text();
    for (auto _ : state) {
        auto value = json_value_from_text(text);
        // Reading from a value goes through the generic union codec; the tag-first shortcut exists
        // for text only.
        auto envelope = from_json_value<PlxEnvelope>(*value);
        benchmark::DoNotOptimize(envelope);
    }
    set_counters(state);
}
BENCHMARK(TextToValueToEnvelope);

void EnvelopeToText(benchmark::State& state) {
    // Parsed once outside the loop, so that only writing is timed.
    const auto envelope = *from_json_text<PlxEnvelope>(batch_text());
    for (auto _ : state) {
        auto text = to_json_text(envelope);
        benchmark::DoNotOptimize(text);
    }
    set_counters(state);
}
BENCHMARK(EnvelopeToText);

// Written back as the core does: into a value (keys sorted), then to text.
void EnvelopeToValueToText(benchmark::State& state) {
    const auto envelope = *from_json_text<PlxEnvelope>(batch_text());
    for (auto _ : state) {
        auto value = to_json_value(envelope);
        auto text = json_value_to_text(*value);
        benchmark::DoNotOptimize(text);
    }
    set_counters(state);
}
BENCHMARK(EnvelopeToValueToText);

void SimdjsonDomParse(benchmark::State& state) {
    // simdjson reads a little past the end of its input and needs padding there; that copy is made
    // before timing starts.
    const simdjson::padded_string padded(batch_text());
    // One parser serves all passes and reuses its buffers. Each doc points into them and is valid
    // only until the next parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element doc;
        if (parser.parse(padded).get(doc) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson parse failed");
            break;
        }
        benchmark::DoNotOptimize(doc);
    }
    set_counters(state);
}
BENCHMARK(SimdjsonDomParse);

}  // namespace

int main(int argc, char** argv) {
    // This call also builds the batch text, before any benchmark runs.
    fmt::print("batch: {} messages, {} bytes of text\n", batch_size, batch_text().size());
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows, so whatever is left is a mistyped one and ends
    // the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
