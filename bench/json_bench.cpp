// The field-table JSON codec next to nlohmann-json on the legacy state file's shape: a saved
// state of 300 chats and 20,000 messages (replies of about 2,500 characters, 30 % with
// reasoning, a few with web sources and tool activities). Ours encodes the records and
// decodes into fresh ones; nlohmann parses the same bytes into its DOM and dumps them back.
// Compare Ours_RoundTrip with Nlohmann_RoundTrip (the aim is at most 1.5 times).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "internal/domain/settings.h"

namespace {

using namespace murlo::domain;
namespace json = base::json;

constexpr int kChats = 300;
constexpr int kMessages = 20000;
constexpr size_t kReplyChars = 2500;

// A small deterministic generator, so every run encodes the same document.
struct Rng {
  // The state must start nonzero: shifts and xors of zero give zero, so a zero seed would yield
  // nothing but zeros.
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint64_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  // Yields 0 to n - 1 by remainder, so n must not be zero. Each call consumes one draw, which
  // shifts the values that later calls get.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
};

// Plain ASCII is mixed with multi-byte UTF-8 and with characters such as < and &, so the codecs do
// not see ASCII alone. No entry holds a double quote, backslash or control character; the newlines
// that JSON must escape come from Prose.
const char* const kWords[] = {
    "the",      "model",   "context", "returns", "a",        "value",   "when",    "token",
    "memory",   "server",  "answer",  "because", "function", "with",    "and",     "of",
    "request",  "image",   "caché",   "naïve",   "résumé",   "–",       "→",       "“quoted”",
    "`code`",   "**bold**", "x < y",  "a & b",   "über",     "日本語",  "emoji 🙂", "data",
};

// The length is counted in bytes, not characters, and the result may overshoot: the loop tests the
// size before adding a word. The last round adds at most a space, a 12-byte word and ".\n\n", so
// the text ends no more than 15 bytes past chars and fits the 32 spare bytes reserved.
std::string Prose(Rng& rng, size_t chars) {
  std::string out;
  out.reserve(chars + 32);
  size_t sentence = 0;
  while (out.size() < chars) {
    if (!out.empty()) out += ' ';
    out += kWords[rng.Below(std::size(kWords))];
    // Every 14th word closes a sentence, and about one sentence in four also ends its paragraph.
    // The extra draw happens on those words alone.
    if (++sentence % 14 == 0) out += rng.Below(4) == 0 ? ".\n\n" : ".";
  }
  return out;
}

// One generator feeds the whole state in a fixed order, so adding, removing or reordering a draw
// changes the text and numbers generated after it, and with them the size being measured.
SavedState MakeState() {
  Rng rng;
  SavedState state;
  state.Settings.SelectedModel = "gemma4-e4b";
  state.Settings.Backend = "vulkan";
  state.Settings.ContextSize = 8192;
  state.Settings.MaxTokens = -1;
  state.Settings.SystemPrompt = "You are a helpful assistant. Give clear, concise answers.";
  state.Settings.Verbosity = "Standard";
  state.Settings.SearXNGURL = "http://127.0.0.1:8888";
  base::Time t = base::Time::Date(2025, 1, 1, 9, 0, 0, 0, 3600);
  int made = 0;
  for (int c = 0; c < kChats; ++c) {
    Conversation chat;
    char id[32];
    // Pads to 24 hex digits, which with the terminator fit the 32-byte buffer. The multiplier
    // keeps ids distinct: chat 1 gives 7920, so its id ends in 1ef0.
    std::snprintf(id, sizeof id, "%024x", c * 7919 + 1);
    chat.ID = id;
    chat.Title = "Chat about " + Prose(rng, 24);
    chat.ModelID = c % 3 == 0 ? "qwen35-4b" : "gemma4-e4b";
    chat.Pinned = c % 17 == 0;
    // Spreads the remainder over the first chats: 20,000 / 300 is 66 with 200 left over, so 200
    // chats get 67 messages and 100 get 66, which adds up to 20,000 again.
    int count = kMessages / kChats + (c < kMessages % kChats ? 1 : 0);
    // i restarts in each chat and decides the role, so every chat opens with a user message; made
    // runs on across chats.
    for (int i = 0; i < count; ++i, ++made) {
      // The clock is not reset between chats, so times rise through the whole state, and the
      // fractional step gives them sub-second digits to encode.
      t = t.Add(base::Seconds(37.123456789));
      Message m;
      m.CreatedAt = t;
      if (i % 2 == 0) {
        m.Role = "user";
        m.Content = Prose(rng, 120 + rng.Below(300));
        // This is tested on user turns alone, so not every 400th message gets an image: message 0
        // does, but message 400 is i = 65 of chat 5, an assistant turn.
        if (made % 400 == 0) m.Images = {{std::string(64, 'a'), "photo.png", "image/png", 1024, 768, nullptr}};
        chat.Messages.push_back(std::move(m));
        continue;
      }
      m.Role = "assistant";
      // Asks for 2,200 to 2,799 bytes, which centres replies on kReplyChars.
      m.Content = Prose(rng, kReplyChars - 300 + rng.Below(600));
      m.DurationSeconds = 3.5 + static_cast<double>(rng.Below(10000)) / 1000;
      // The casts are needed because braces reject the narrowing from size_t to int64_t. Braced
      // initialisers are also evaluated left to right, which fixes the order of the three draws.
      m.Stats = ResponseStats{"vulkan", static_cast<int64_t>(500 + rng.Below(4000)),
                              static_cast<int64_t>(200 + rng.Below(800)),
                              static_cast<int64_t>(rng.Below(400)), 23.456789, 0.412, 8.9123};
      if (rng.Below(10) < 3) {  // about 30 % reason first
        m.AppendReasoning(Prose(rng, 800));
        m.CompleteThinking(4.25);
      }
      if (rng.Below(100) < 3) {  // a few search the web
        ToolActivity a;
        a.ID = "web-1-0";
        a.Name = "web_search";
        a.Before = "Let me look that up.";
        a.State = "completed";
        for (int s = 0; s < 4; ++s) {
          WebSource src{"Result " + std::to_string(s), "https://example.com/page?id=" + std::to_string(s) + "&q=1",
                        Prose(rng, 160), s == 0, "2025-01-0" + std::to_string(s + 1)};
          // Copy first, then move: the activity and the message both end up with the same four
          // sources, and src is not read after the move.
          a.Sources.push_back(src);
          m.Sources.push_back(std::move(src));
        }
        m.RecordToolActivity(a);
      }
      chat.Messages.push_back(std::move(m));
    }
    chat.Updated = t;
    state.Chats.push_back(std::move(chat));
  }
  state.Projects = {{"0123456789abcdef01234567", "Work", false}};
  return state;
}

// Built on the first call and shared from then on, so later calls inside timed loops cost no
// construction.
const SavedState& State() {
  static const SavedState state = MakeState();
  return state;
}

// The bytes are encoded once and reused as the input of the decode and parse benchmarks and as the
// size in Report. A failed encode or an unequal round trip aborts the program, so no timings are
// printed for a codec that loses data.
const std::string& StateBytes() {
  static const std::string bytes = [] {
    auto out = json::Marshal(State());
    if (!out.Ok()) {
      std::fprintf(stderr, "encode: %s\n", out.Err().Text().c_str());
      std::abort();
    }
    // What is timed must be a faithful round trip.
    SavedState back;
    if (!json::Unmarshal(*out, back).Ok() || !(back == State())) {
      std::fprintf(stderr, "decode: the state did not come back unchanged\n");
      std::abort();
    }
    return *out;
  }();
  return bytes;
}

// Called after the timing loop, when the iteration count is final. Throughput is based on one
// document size per iteration, so a round trip counts the bytes once although it both writes and
// reads them.
void Report(benchmark::State& st) {
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                       static_cast<int64_t>(StateBytes().size()));
  st.counters["MB"] = static_cast<double>(StateBytes().size()) / 1e6;
}

void BM_Ours_Encode(benchmark::State& st) {
  for (auto _ : st) {
    auto out = json::Marshal(State());
    benchmark::DoNotOptimize(out);
  }
  Report(st);
}
BENCHMARK(BM_Ours_Encode)->Unit(benchmark::kMillisecond);

void BM_Ours_Decode(benchmark::State& st) {
  for (auto _ : st) {
    // A fresh record per iteration keeps the decoder from reusing capacity left by the previous
    // one; its destruction is part of the measured time.
    SavedState s;
    auto status = json::Unmarshal(StateBytes(), s);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(s);
  }
  Report(st);
}
BENCHMARK(BM_Ours_Decode)->Unit(benchmark::kMillisecond);

// Decodes the bytes it has just encoded. The results go unchecked here because main has already
// run StateBytes, which proves that this same state encodes and decodes.
void BM_Ours_RoundTrip(benchmark::State& st) {
  for (auto _ : st) {
    auto out = json::Marshal(State());
    SavedState s;
    auto status = json::Unmarshal(*out, s);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(s);
  }
  Report(st);
}
BENCHMARK(BM_Ours_RoundTrip)->Unit(benchmark::kMillisecond);

void BM_Nlohmann_Parse(benchmark::State& st) {
  for (auto _ : st) {
    auto doc = nlohmann::json::parse(StateBytes());
    benchmark::DoNotOptimize(doc);
  }
  Report(st);
}
BENCHMARK(BM_Nlohmann_Parse)->Unit(benchmark::kMillisecond);

void BM_Nlohmann_Dump(benchmark::State& st) {
  // Parsed once outside the loop, so the timing covers the dump alone.
  const auto doc = nlohmann::json::parse(StateBytes());
  for (auto _ : st) {
    std::string out = doc.dump();
    benchmark::DoNotOptimize(out);
  }
  Report(st);
}
BENCHMARK(BM_Nlohmann_Dump)->Unit(benchmark::kMillisecond);

void BM_Nlohmann_RoundTrip(benchmark::State& st) {
  for (auto _ : st) {
    auto doc = nlohmann::json::parse(StateBytes());
    std::string out = doc.dump();
    benchmark::DoNotOptimize(out);
  }
  Report(st);
}
BENCHMARK(BM_Nlohmann_RoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Comes before the state is built, so a mistyped flag ends the run at once.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The 38.5 MB state and its bytes are made (and checked) before anything is timed: made on
  // first use, they would land in the first iterations of whichever benchmark runs first.
  (void)StateBytes();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
