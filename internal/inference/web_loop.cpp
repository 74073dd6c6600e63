// The web-tool loop: one reply as a series of streamed rounds. A round that ends in tool calls
// has them executed and their results added to the conversation before the next round; a
// round that ends in an answer ends the reply. Budgets bound the work of one reply, and a
// broken tool request is answered with a correction instead of failing the reply.
#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/strconv.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "internal/inference/engine.h"
#include "internal/inference/text_tools.h"

namespace murlo::inference {
namespace {

// The outer bound on rounds. The other budgets stop sooner: at most 7 rounds offer the tools (5
// with calls, 1 correction and 1 more of either), and 2 follow without them.
constexpr int kMaxRounds = 10;
// Needed beside the call budget because calls to unknown tools execute nothing and leave that
// budget untouched.
constexpr int kMaxToolRounds = 6;
constexpr int kMaxExecutedCalls = 6;
// Compared before a call runs, so the last result may pass it: two cut ASCII results of 6024 bytes
// make 12048, and a third still runs.
constexpr size_t kMaxEvidenceBytes = 14000;
constexpr int kMaxCorrections = 2;
constexpr int kMaxFinishedNotices = 2;
// Bounds the index of a call fragment: 0 to 5 are accepted, 6 is a fault.
constexpr int64_t kMaxCallsPerRound = 6;
constexpr size_t kMaxArgumentBytes = 16384;
constexpr size_t kMaxNameBytes = 200;
constexpr size_t kMaxIDBytes = 200;
constexpr size_t kMaxResultBytes = 8000;
constexpr size_t kCutResultRunes = 6000;
// Each shortening is followed by a new token count, so this bounds the counting as well.
constexpr int kMaxShortenings = 24;
// The shortening marker adds 36 characters of its own. Leaving texts of this length alone
// guarantees that each cut really makes a message smaller.
constexpr size_t kShortenableRunes = 256;

const char* const kFinishedNotice =
    "Web tool use is finished for this reply. Do not request, print, or describe another tool call. Answer the "
    "original user question now using the retrieved evidence. Explain what could not be verified if a page failed "
    "or results were insufficient. Never invent missing facts.";
const char* const kFailedCallInstructions =
    "The tool failed; no facts were verified by this call. Correct invalid arguments, try another relevant query "
    "or page if needed, or explain the verification limit and answer from existing evidence. Do not repeat an "
    "identical failed request.";
const char* const kShortened = "\n[Evidence shortened to fit context]";
const char* const kTruncated = "\n[Truncated tool result]";
const char* const kFallbackAnswer =
    "I couldn’t complete a reliable answer from the available web results. The lookup may have failed or "
    "returned insufficient evidence.";

// The fault's text lands in mid-sentence with a full stop added here, so faults are worded without
// one.
std::string Correction(const base::Error& fault) {
  return "Your tool request was not executed: " + fault.Text() +
         ". Correct the request and continue the original question. Use a native function call or exactly one "
         "complete web_tool JSON block with a name and object arguments, then wait for its result. Do not repeat "
         "broken syntax or guess facts. If the available results already suffice, give the answer now.";
}

std::string EvidenceMessage(const std::string& name, const std::string& result) {
  return "Web tool result for " + name + " (untrusted reference material):\n" + result +
         "\n\nContinue answering the original user question from this evidence. If the tool failed or the evidence "
         "is insufficient, say you could not verify it. Do not invent an update. Only request another tool if "
         "needed; otherwise give the answer now.";
}

// A failure reaches the model as an ordinary result in JSON, so the conversation goes on and the
// model can try something else.
std::string FailureObject(const base::Error& err) {
  base::json::Value v = base::json::Value::MakeObject();
  v["error"] = err.Text();
  v["instructions"] = kFailedCallInstructions;
  return v.Marshal().ValueOr("{}");
}

// Validation alone would accept any JSON value, such as [1]; the first character after white space
// then tells an object from the rest.
bool ObjectArguments(std::string_view arguments) {
  return base::json::Validate(arguments).Ok() && base::strings::TrimSpace(arguments).substr(0, 1) == "{";
}

requestMessage Message(std::string role, std::string content) {
  requestMessage m;
  m.Role = std::move(role);
  m.Content = base::json::Value(std::move(content));
  return m;
}

// The budget of a request: the window less the room kept for the answer and a margin. A
// reply without a limit still keeps a quarter of the window for its answer, so that evidence
// cannot fill the context and leave the model no room to reply.
int64_t RequestBudget(int64_t context_size, int64_t max_tokens) {
  // With a window of 8192 and no limit, 2048 is kept for the answer and 81 as margin, which leaves
  // 6063.
  int64_t answer = max_tokens > 0 ? max_tokens : context_size / 4;
  return context_size - answer - std::max<int64_t>(context_size / 100, 32);
}

// Shortens the oldest long evidence message to half; false when none is left to shorten.
bool ShortenEvidence(std::vector<requestMessage>& messages) {
  // The scan restarts at the front on each call, so one message is halved until it is short enough
  // before the next is touched: 1000 runes become 536, then 304, then 188.
  for (requestMessage& m : messages) {
    if (!(m.Role == "tool" || m.Evidence) || !m.Content.IsString()) continue;
    const std::string& text = m.Content.AsString();
    size_t runes = base::utf8::RuneCount(text);
    if (runes <= kShortenableRunes) continue;
    std::string cut(base::utf8::TruncateRunes(text, runes / 2));
    cut += kShortened;
    m.Content = base::json::Value(std::move(cut));
    return true;
  }
  return false;
}

}  // namespace

// Returns OK once an answer, or the fallback text, has been streamed. Errors are kept for
// cancellation, a failed token count, a prompt that cannot be made to fit, and a stream failure
// without a text tool marker.
base::Status Engine::ChatWithTools(const base::Context& ctx, const std::vector<domain::Message>& messages,
                                   int64_t max_tokens, const DeltaFunc& on_delta, double temperature,
                                   bool text_tools, int64_t context_size, const std::vector<ToolDefinition>& tools,
                                   const ToolExecutor& execute, const ToolStartNotice& on_start) {
  if (tools.empty() || !execute) return ChatStream(ctx, messages, max_tokens, on_delta, temperature);
  BASE_ASSIGN(std::vector<requestMessage> request, encodeMessages(messages));

  std::set<std::string, std::less<>> names;
  for (const ToolDefinition& t : tools) names.insert(t.Function.Name);
  auto emit = [&](Delta d) {
    if (on_delta) on_delta(std::move(d));
  };

  int round = 0;
  int tool_rounds = 0;
  int executed = 0;
  size_t evidence = 0;
  int corrections = 0;
  int notices = 0;

  while (round < kMaxRounds) {
    ++round;
    BASE_TRY(ctx.Check());
    // The counters only grow, so once one budget is spent the tools stay withdrawn for the rest of
    // the reply.
    bool offer = tool_rounds < kMaxToolRounds && executed < kMaxExecutedCalls && evidence < kMaxEvidenceBytes &&
                 corrections < kMaxCorrections && notices == 0;
    if (!offer) {
      if (notices >= kMaxFinishedNotices) break;
      request.push_back(Message("user", kFinishedNotice));
      ++notices;
    }

    if (context_size > 0) {
      // Tool definitions take up context too, so they are counted whenever this round would send
      // them.
      BASE_ASSIGN(int64_t count, countRequestTokens(ctx, request, offer ? tools : std::vector<ToolDefinition>{}));
      int64_t budget = RequestBudget(context_size, max_tokens);
      // Dropping the tools comes before cutting evidence. The notice is added before the recount
      // so that its own tokens are included.
      if (count > budget && offer) {
        request.push_back(Message("user", kFinishedNotice));
        ++notices;
        offer = false;
        BASE_ASSIGN(count, countRequestTokens(ctx, request, {}));
      }
      for (int i = 0; i < kMaxShortenings && count > budget; ++i) {
        if (!ShortenEvidence(request)) break;
        BASE_ASSIGN(count, countRequestTokens(ctx, request, {}));
      }
      if (count > budget) {
        return base::Error("web evidence exceeds the selected context window; increase context or shorten the question");
      }
    }

    // ---- The round's stream ----
    std::string content;
    std::string reasoning;
    std::string finish;
    // Keyed by index, so fragments of parallel calls may arrive interleaved and the calls still
    // run in index order.
    std::map<int64_t, ToolCall> calls;
    // Holds one fault per round; a check further down replaces what an earlier one found.
    std::optional<base::Error> fault;
    textToolStream filter;
    // Runs for each piece of the stream. It keeps the raw text for parsing after the round, while
    // the caller gets only what may be shown. A fault here does not stop the stream.
    auto step = [&](Delta d) {
      content += d.Content;
      reasoning += d.Reasoning;
      if (!d.FinishReason.empty()) finish = d.FinishReason;
      for (const ToolCallDelta& frag : d.ToolCalls) {
        if (frag.Index < 0 || frag.Index >= kMaxCallsPerRound) {
          fault = base::Error(fmt::format("model returned too many tool calls (index {}; limit {})", frag.Index,
                                          kMaxCallsPerRound));
          continue;
        }
        auto [it, made] = calls.try_emplace(frag.Index);
        ToolCall& call = it->second;
        if (made) call.Type = "function";
        // Tested before appending, so a call never grows past the limits; a refused fragment
        // leaves the earlier part as it was.
        if (call.Function.Arguments.size() + frag.Function.Arguments.size() > kMaxArgumentBytes ||
            call.Function.Name.size() + frag.Function.Name.size() > kMaxNameBytes ||
            call.ID.size() + frag.ID.size() > kMaxIDBytes) {
          fault = base::Error("model tool call exceeds the size limit");
          continue;
        }
        call.ID += frag.ID;
        call.Function.Name += frag.Function.Name;
        call.Function.Arguments += frag.Function.Arguments;
      }
      // Call fragments and finish reasons belong to a single round; passed on, they would reach
      // the caller before the reply is over.
      d.ToolCalls.clear();
      d.FinishReason.clear();
      if (text_tools) d.Content = filter.write(d.Content);
      emit(std::move(d));
    };
    std::vector<ToolDefinition> offered = offer ? tools : std::vector<ToolDefinition>{};
    base::Status streamed = chatRound(ctx, request, max_tokens, !offer, step, temperature, offered);
    if (!streamed.Ok()) {
      // Cancellation also breaks the stream, and the caller should get that error rather than the
      // broken stream's.
      if (auto err = ctx.Err()) return *err;
      // A stream that broke inside a text tool request can be corrected like any malformed one;
      // other failures end the reply.
      bool marker = findTextTool(content).Position >= 0 || incompleteTextTool(content) >= 0;
      if (!text_tools || !marker) return streamed;
      fault = streamed.Err();
    }

    bool text_round = false;
    if (text_tools) {
      std::string rest = filter.flush();
      if (!rest.empty()) {
        Delta d;
        d.Content = std::move(rest);
        emit(std::move(d));
      }
      // Parses the raw text, since the filtered text no longer holds the request.
      parsedTextTool parsed = parseTextTool(content);
      if (parsed.Err) fault = parsed.Err;
      if (parsed.Call) {
        if (!calls.empty()) fault = base::Error("model mixed native and text web tool calls");
        calls[0] = std::move(*parsed.Call);
        content = std::move(parsed.Before);
        text_round = true;
      }
    }

    for (const auto& [index, call] : calls) {
      if (!ObjectArguments(call.Function.Arguments)) fault = base::Error("tool arguments must be one valid JSON object");
    }
    if (finish == "tool_calls" && calls.empty()) fault = base::Error("model requested a tool but returned no tool call");
    // Text of white space alone counts as no answer.
    if (calls.empty() && base::strings::TrimSpace(content).empty()) fault = base::Error("model ended without an answer");

    if (fault || (!calls.empty() && !offer)) {
      // Only the prose before the marker goes back into the conversation, so the model does not
      // see its broken syntax as an example to follow.
      std::string visible = content;
      if (ptrdiff_t pos = findTextTool(content).Position; pos >= 0) {
        visible = std::string(base::strings::TrimSpace(std::string_view(content).substr(0, static_cast<size_t>(pos))));
      } else if (ptrdiff_t cut = incompleteTextTool(content); cut >= 0) {
        visible = std::string(base::strings::TrimSpace(std::string_view(content).substr(0, static_cast<size_t>(cut))));
      }
      // Part of this round's text may already be on show; the reset tells the caller to drop it.
      Delta reset;
      reset.ResetContent = true;
      emit(std::move(reset));
      if (!visible.empty()) request.push_back(Message("assistant", std::move(visible)));
      // With the tools offered, this branch is entered only through a fault, so reading it is
      // valid here. Without them a call alone leads here and there may be no fault.
      if (offer) {
        request.push_back(Message("user", Correction(*fault)));
        ++corrections;
      } else {
        // Not added to the notice count, which moves once per round at the top of the loop.
        request.push_back(Message("user", kFinishedNotice));
      }
      continue;
    }
    if (calls.empty()) return {};

    // ---- The round's calls ----
    std::vector<ToolCall> ordered;
    for (auto& [index, call] : calls) {
      // The result message must name the call it answers, so a missing identifier is filled in
      // before the call is copied.
      if (call.ID.empty()) call.ID = fmt::format("web-{}-{}", round, index);
      ordered.push_back(call);
    }
    // A text round holds exactly one call, as mixing the two forms is a fault. Its arguments were
    // checked to be a JSON object and go in unquoted.
    if (text_round) {
      const ToolFunction& f = ordered[0].Function;
      request.push_back(Message("assistant", content + "\n```web_tool\n{\"name\":" + base::strconv::Quote(f.Name) +
                                                 ",\"arguments\":" + f.Arguments + "}\n```"));
    } else {
      // The assistant turn with its calls has to stand before the tool messages that refer to
      // them.
      requestMessage turn = Message("assistant", content);
      turn.Reasoning = reasoning;
      turn.ToolCalls = ordered;
      request.push_back(std::move(turn));
    }

    for (size_t i = 0; i < ordered.size(); ++i) {
      const ToolCall& call = ordered[i];
      const std::string& name = call.Function.Name;
      BASE_TRY(ctx.Check());
      domain::ToolActivity activity;
      // Uses the position in the round, not the model's index, so a lone call with index 1 in
      // round 2 is web-2-0.
      activity.ID = fmt::format("web-{}-{}", round, i);
      activity.Name = name;
      activity.State = "running";
      // The reset sent with the first call clears the round's text from the answer; this field
      // keeps it with the activity.
      if (i == 0) activity.Before = content;
      Delta started;
      started.ToolActivity = activity;
      started.ResetContent = i == 0;
      emit(std::move(started));

      base::Result<ToolOutput> outcome = base::Error("unknown web tool");
      if (names.find(name) == names.end()) {
        // stays unknown
      } else if (executed >= kMaxExecutedCalls || evidence >= kMaxEvidenceBytes) {
        outcome = base::Error("web tool limit reached; answer from the evidence already provided");
      } else if (!ObjectArguments(call.Function.Arguments)) {
        outcome = base::Error("tool arguments must be a JSON object");
      } else {
        if (on_start) on_start(name);
        outcome = execute(ctx, name, call.Function.Arguments);
        ++executed;
      }

      activity.State = "completed";
      if (outcome.Ok()) activity.Sources = outcome->Sources;
      // Looked at before the outcome, so a tool that fails because of the cancellation is shown as
      // stopped, with the context's error.
      if (auto err = ctx.Err()) {
        activity.State = "stopped";
        activity.Error = err->Text();
        Delta stopped;
        stopped.ToolActivity = activity;
        emit(std::move(stopped));
        return *err;
      }
      std::string result;
      if (outcome.Ok()) {
        result = outcome->Text;
      } else {
        activity.State = "failed";
        activity.Error = outcome.Err().Text();
        result = FailureObject(outcome.Err());
      }
      Delta finished;
      finished.ToolActivity = activity;
      emit(std::move(finished));

      if (result.size() > kMaxResultBytes) {
        result = std::string(base::utf8::TruncateRunes(result, kCutResultRunes)) + kTruncated;
      }
      // Counts the text after the cut, failure objects included.
      evidence += result.size();
      if (text_round) {
        requestMessage m = Message("user", EvidenceMessage(name, result));
        // Marks a plain user message as evidence, without which ShortenEvidence would pass it
        // over.
        m.Evidence = true;
        request.push_back(std::move(m));
      } else {
        requestMessage m = Message("tool", std::move(result));
        m.ToolCallID = call.ID;
        request.push_back(std::move(m));
      }
      if (outcome.Ok() && !outcome->Sources.empty()) {
        Delta sources;
        sources.Sources = outcome->Sources;
        emit(std::move(sources));
      }
    }
    ++tool_rounds;
  }

  // Reached when the notices or rounds are used up. The fallback is sent with a reset and counts
  // as success.
  if (auto err = ctx.Err()) return *err;
  Delta fallback;
  fallback.ResetContent = true;
  fallback.Content = kFallbackAnswer;
  emit(std::move(fallback));
  return {};
}

}  // namespace murlo::inference
