// fake_llama_server: a stand-in for llama.cpp's llama-server that tests start with exactly the
// command line the program gives the real one. It answers over HTTP on the given loopback port
// the way the real server does (framing, key check, loading answers, event order and content,
// error bodies), and writes the log lines the memory readings parse.
//
// What it does is set by a scenario: the file given with -m (the "model"), or "<model>.json"
// when that file exists, so that a real model file can carry a scenario beside it. A missing
// model fails the load as the real server does; a scenario that is not a JSON object runs the
// defaults.
//
//   {
//     "args_file": "/path",        the command line, one argument per line
//     "key_file": "/path",         the API key in force (from --api-key or LLAMA_API_KEY)
//     "requests_file": "/path",    one JSON line per request: method, path, authorization,
//                                  connection, body, and the arrival time in microseconds
//                                  since the Unix epoch ("at_us")
//     "health_503": 2,             every path answers 503 "Loading model" until /health has
//                                  been asked this many times
//     "exit_status": 3,            exit with this status while loading (after "load_ms")
//     "load_ms": 0,
//     "log_lines": ["..."],        extra lines written after the buffer lines
//     "n_ctx_train": 2048,         the model's training context: a slot's context is capped
//                                  at it, as the real server caps it
//     "chat": [answer, ...],       answers of /v1/chat/completions in turn (the last repeats):
//         {"status": 503, "body": "..."}             a plain answer
//         {"events": [{"data": {...}} | {"raw": "text"} | {"sleep_ms": 5}, ...],
//          "hang": true}                             a stream written as given; with hang it
//                                                    stays open (pinging) until the client leaves
//         {"generate": {"reasoning": 2, "content": 3}}   a stream as the real server writes it
//     "input_tokens": [{"status": 200, "body": "{...}"}, ...]   answers in turn (the last
//                                  repeats); without it a count made from the messages
//     "completion": {...} or [{...}, ...]   knobs of /completion (in turn, the last repeats):
//         "status"/"body" a plain answer; "short": generate this many tokens fewer;
//         "truncated": true; "slot_offset": report another slot; "no_stop": end without the
//         final event; "final_only": all text in the final event; "error": an event with this
//         error first; "first_ms": pause before the first token; "token_us": pause per token
//     "slots": {"count": 3, "n_ctx": 100, "duplicate_id": true} or a list   /slots answers
//     "tokenize": {"status": 200, "body": "..."} or a list                   /tokenize answers
//   }
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

const Clock::time_point kStart = Clock::now();
std::mutex log_mu;

// One log line in the server's format: "m.ss.mmm.uuu L message".
void LogLine(char level, const std::string& message) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - kStart).count();
  long long min = us / 60000000, sec = us / 1000000 % 60, ms = us / 1000 % 1000, u = us % 1000;
  std::lock_guard<std::mutex> lock(log_mu);
  std::fprintf(stderr, "%lld.%02lld.%03lld.%03lld %c %s\n", min, sec, ms, u, level, message.c_str());
  std::fflush(stderr);
}

void RawLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(log_mu);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

struct Options {
  std::string model;
  std::string alias;
  long ctx_size = 4096;
  long parallel = 1;
  std::string host = "127.0.0.1";
  int port = 8080;
  std::string api_key;
  bool list_devices = false;
  std::string device;
};

// Flags that take a value, and flags that stand alone; anything else is refused as the real
// server refuses it.
const char* const kValueFlags[] = {"-m", "--alias", "--ctx-size", "--parallel", "--n-predict",
                                   "--reasoning", "--reasoning-format", "--log-verbosity",
                                   "--device", "--n-gpu-layers", "--split-mode", "--mmproj",
                                   "--fit", "--host", "--port", "--api-key"};
const char* const kBareFlags[] = {"--no-ui", "--jinja", "--no-mmproj-offload",
                                  "--no-context-shift", "--list-devices"};

bool IsOneOf(const std::string& s, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (s == list[i]) return true;
  }
  return false;
}

[[noreturn]] void Refuse(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::exit(1);
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (IsOneOf(a, kBareFlags, std::size(kBareFlags))) {
      if (a == "--list-devices") o.list_devices = true;
      continue;
    }
    if (!IsOneOf(a, kValueFlags, std::size(kValueFlags))) Refuse("error: invalid argument: " + a);
    if (i + 1 >= argc) Refuse("error: expected value for argument: " + a);
    std::string v = argv[++i];
    try {
      if (a == "-m") o.model = v;
      if (a == "--alias") o.alias = v;
      if (a == "--ctx-size") o.ctx_size = std::stol(v);
      if (a == "--parallel") o.parallel = std::stol(v);
      if (a == "--host") o.host = v;
      if (a == "--port") o.port = std::stoi(v);
      if (a == "--api-key") o.api_key = v;
      if (a == "--device") o.device = v;
      if (a == "--log-verbosity") (void)std::stoi(v);
    } catch (const std::exception&) {
      Refuse("error while handling argument \"" + a + "\": stoi");
    }
  }
  if (o.parallel < 1) o.parallel = 1;
  // The real server binds LLAMA_API_KEY to --api-key; the flag wins when both are given.
  if (const char* key = std::getenv("LLAMA_API_KEY"); key && o.api_key.empty()) o.api_key = key;
  return o;
}

// ---- Scenario ----

json scenario = json::object();
Options opts;
std::atomic<long> health_asked{0};
std::atomic<size_t> chat_count{0}, count_count{0}, completion_count{0}, tokenize_count{0}, slots_count{0};
std::atomic<bool> stopping{false};
std::mutex requests_mu;

long Int(const json& j, const char* key, long fallback);

// The context of a sequence as asked for, and what a slot allows: the real server caps a
// slot at the model's training context.
long CtxPerSeq() { return opts.ctx_size / opts.parallel; }
long CtxPerSlot() {
  long train = Int(scenario, "n_ctx_train", 0);
  return train > 0 ? std::min(CtxPerSeq(), train) : CtxPerSeq();
}

// The scenario's answer number i from a list (the last repeats) or a single object.
json Pick(const char* key, size_t i) {
  auto it = scenario.find(key);
  if (it == scenario.end() || it->is_null()) return json::object();
  if (it->is_array()) {
    if (it->empty()) return json::object();
    return (*it)[std::min(i, it->size() - 1)];
  }
  return *it;
}

long Int(const json& j, const char* key, long fallback) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<long>() : fallback;
}
bool Bool(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// Token IDs of a text: one per blank-separated word, with a begin-of-text token first when
// special tokens are added.
std::vector<long> Tokenize(const std::string& text, bool add_special) {
  std::vector<long> ids;
  if (add_special) ids.push_back(1);
  std::istringstream words(text);
  std::string w;
  while (words >> w) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : w) h = (h ^ c) * 1099511628211ull;
    ids.push_back(static_cast<long>(100 + h % 30000));
  }
  return ids;
}

// What the chat template would make of the messages and tools.
long CountPrompt(const json& body) {
  long n = 8;
  for (const auto& m : body.value("messages", json::array())) {
    n += 4;
    const json& c = m.contains("content") ? m["content"] : json();
    if (c.is_string()) n += static_cast<long>(Tokenize(c.get<std::string>(), false).size());
    if (c.is_array()) {
      for (const auto& part : c) {
        if (part.value("type", "") == "text") {
          n += static_cast<long>(Tokenize(part.value("text", ""), false).size());
        } else {
          n += 256;
        }
      }
    }
    if (m.contains("reasoning_content") && m["reasoning_content"].is_string()) {
      n += static_cast<long>(Tokenize(m["reasoning_content"].get<std::string>(), false).size());
    }
  }
  if (body.contains("tools") && body["tools"].is_array()) n += 40 * static_cast<long>(body["tools"].size());
  return n;
}

void RecordRequest(const httplib::Request& req) {
  auto it = scenario.find("requests_file");
  if (it == scenario.end() || !it->is_string()) return;
  json line = {{"method", req.method},
               {"path", req.path},
               {"authorization", req.get_header_value("Authorization")},
               {"connection", req.get_header_value("Connection")},
               {"body", req.body},
               {"at_us", std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count()}};
  std::lock_guard<std::mutex> lock(requests_mu);
  std::ofstream out(it->get<std::string>(), std::ios::app | std::ios::binary);
  out << line.dump() << "\n";
}

void JSONAnswer(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Server", "llama.cpp");
  res.set_content(body, "application/json; charset=utf-8");
}

void ErrorAnswer(httplib::Response& res, int status, const std::string& message, const std::string& type) {
  json err = {{"error", {{"code", status}, {"message", message}, {"type", type}}}};
  JSONAnswer(res, status, err.dump());
}

bool Loaded() { return health_asked.load() >= Int(scenario, "health_503", 0); }

// The key check of every path but the public ones: "Bearer KEY", the bare key, or X-Api-Key.
bool Authorized(const httplib::Request& req) {
  if (opts.api_key.empty()) return true;
  std::string auth = req.get_header_value("Authorization");
  return auth == "Bearer " + opts.api_key || auth == opts.api_key ||
         req.get_header_value("X-Api-Key") == opts.api_key;
}

// Runs a handler behind the loading and key checks, recording the request.
template <class F>
httplib::Server::Handler Guarded(F handler) {
  return [handler](const httplib::Request& req, httplib::Response& res) {
    RecordRequest(req);
    if (!Loaded()) {
      JSONAnswer(res, 503, R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})");
      return;
    }
    if (!Authorized(req)) {
      LogLine('W', "srv    operator(): unauthorized: Invalid API Key");
      JSONAnswer(res, 401, R"({"error":{"message":"Invalid API Key","type":"authentication_error","code":401}})");
      return;
    }
    handler(req, res);
  };
}

std::string Event(const json& data) { return "data: " + data.dump() + "\n\n"; }

// A writer of one stream that stops once the client has gone.
struct StreamOut {
  httplib::DataSink& sink;
  bool ok = true;
  bool Write(const std::string& s) {
    if (ok && !sink.write(s.data(), s.size())) ok = false;
    return ok;
  }
};

void Sleep(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- /v1/chat/completions ----

struct ChatIDs {
  std::string id;
  long created;
};

json Chunk(const ChatIDs& ids, json choices) {
  json c = json::object();
  c["choices"] = std::move(choices);
  c["created"] = ids.created;
  c["id"] = ids.id;
  c["model"] = opts.alias.empty() ? opts.model : opts.alias;
  c["system_fingerprint"] = "b9749-d32676d";
  c["object"] = "chat.completion.chunk";
  return c;
}

json Choice(json delta, json finish = nullptr) {
  json c = json::object();
  c["finish_reason"] = std::move(finish);
  c["index"] = 0;
  c["delta"] = std::move(delta);
  return c;
}

json Timings(long cache, long prompt_n, double prompt_ms, long predicted_n, double predicted_ms) {
  json t = json::object();
  t["cache_n"] = cache;
  t["prompt_n"] = prompt_n;
  t["prompt_ms"] = prompt_ms;
  t["prompt_per_token_ms"] = prompt_n > 0 ? json(prompt_ms / prompt_n) : json();
  t["prompt_per_second"] = prompt_n > 0 ? json(prompt_n * 1000.0 / prompt_ms) : json();
  t["predicted_n"] = predicted_n;
  t["predicted_ms"] = predicted_ms;
  t["predicted_per_token_ms"] = predicted_n > 0 ? json(predicted_ms / predicted_n) : json();
  t["predicted_per_second"] = predicted_n > 0 ? json(predicted_n * 1000.0 / predicted_ms) : json();
  return t;
}

// The timings the slot reported last; a reused slot's first progress event carries them, as
// the real server's does.
std::mutex slot_mu;
json slot_timings;

// A stream in the real server's shape with timings per token, progress and usage on: two
// prompt-progress events (the first with the slot's previous timings once it has served a
// request), the role delta, reasoning and content chunks with timings (the first token's time
// about 0.001 ms), the finish chunk, the usage chunk and [DONE].
void GenerateChat(StreamOut& out, const json& gen, const json& body, long prompt_n) {
  ChatIDs ids{"chatcmpl-OxFrMhpU8F1dNwBQQHqJRQOql2TzSc63", 1797255384};
  long reasoning = Int(gen, "reasoning", 0), content = Int(gen, "content", 4);
  long max_tokens = Int(body, "max_tokens", -1);
  long limit = reasoning + content;
  std::string finish = "stop";
  if (max_tokens > 0 && max_tokens < limit) {
    limit = max_tokens;
    finish = "length";
  }
  json role = {{"role", "assistant"}, {"content", nullptr}};
  double prompt_ms = static_cast<double>(prompt_n);  // 1 ms a token
  json first = Chunk(ids, json::array({Choice(role)}));
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    first["timings"] = slot_timings.is_null() ? Timings(0, 0, 0.0, 0, 0.0) : slot_timings;
  }
  first["prompt_progress"] = {{"total", prompt_n}, {"cache", 0}, {"processed", 0}, {"time_ms", 0}};
  if (!out.Write(Event(first))) return;
  json second = Chunk(ids, json::array({Choice(role)}));
  second["timings"] = Timings(0, prompt_n, prompt_ms, 0, 0.0);
  second["prompt_progress"] = {{"total", prompt_n}, {"cache", 0}, {"processed", prompt_n}, {"time_ms", 2}};
  if (!out.Write(Event(second))) return;
  if (!out.Write(Event(Chunk(ids, json::array({Choice(role)}))))) return;
  long token_us = Int(gen, "token_us", 0);
  for (long i = 0; i < limit; ++i) {
    bool thinking = i < reasoning;
    json delta = json::object();
    delta[thinking ? "reasoning_content" : "content"] = (i == 0 || i == reasoning ? "Tok" : " tok") + std::to_string(i);
    json chunk = Chunk(ids, json::array({Choice(delta)}));
    chunk["timings"] = Timings(0, prompt_n, prompt_ms, i + 1, i == 0 ? 0.001 : 0.45 * i);
    if (!out.Write(Event(chunk))) return;
    if (token_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(token_us));
  }
  if (!out.Write(Event(Chunk(ids, json::array({Choice(json::object(), finish)}))))) return;
  json usage = Chunk(ids, json::array());
  usage["usage"] = {{"completion_tokens", limit},
                    {"prompt_tokens", prompt_n},
                    {"total_tokens", prompt_n + limit},
                    {"prompt_tokens_details", {{"cached_tokens", 0}}}};
  usage["timings"] = Timings(0, prompt_n, prompt_ms, limit, limit <= 1 ? 0.001 * limit : 0.45 * (limit - 1));
  {
    std::lock_guard<std::mutex> lock(slot_mu);
    slot_timings = usage["timings"];
  }
  if (!out.Write(Event(usage))) return;
  out.Write("data: [DONE]\n\n");
  LogLine('I', "slot print_timing: id  0 | task 0 |        eval time =       7.33 ms /    16 tokens (    0.46 ms per token,  2181.32 tokens per second)");
  LogLine('I', "slot      release: id  0 | task 0 | stop processing: n_tokens = 48, truncated = 0");
}

// Events written as the scenario lists them; with "hang" the stream then stays open, pinging
// as the real server does, until the client leaves or the server stops.
void ScriptedChat(StreamOut& out, const json& answer) {
  for (const auto& e : answer.value("events", json::array())) {
    if (e.contains("sleep_ms")) Sleep(e["sleep_ms"].get<long>());
    if (e.contains("data")) {
      if (!out.Write(Event(e["data"]))) return;
    }
    if (e.contains("raw")) {
      if (!out.Write(e["raw"].get<std::string>())) return;
    }
  }
  if (Bool(answer, "hang")) {
    while (!stopping.load() && out.Write(":\n\n")) Sleep(20);
  }
}

void HandleChat(const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    ErrorAnswer(res, 500, "[json.exception.parse_error.101] parse error", "server_error");
    return;
  }
  if (!body.contains("messages")) {
    ErrorAnswer(res, 400, "'messages' is required", "invalid_request_error");
    return;
  }
  LogLine('I', "srv    operator(): chat format: peg-native");
  json answer = Pick("chat", chat_count.fetch_add(1));
  if (answer.contains("status") && answer["status"].get<int>() != 200) {
    JSONAnswer(res, answer["status"].get<int>(), answer.value("body", ""));
    return;
  }
  long prompt_n = CountPrompt(body);
  if (prompt_n > CtxPerSlot()) {
    json err = {{"error",
                 {{"code", 400},
                  {"message", "request (" + std::to_string(prompt_n) + " tokens) exceeds the available context size (" +
                                  std::to_string(CtxPerSlot()) + " tokens), try increasing it"},
                  {"type", "exceed_context_size_error"},
                  {"n_prompt_tokens", prompt_n},
                  {"n_ctx", CtxPerSlot()}}}};
    JSONAnswer(res, 400, err.dump());
    return;
  }
  res.set_header("Server", "llama.cpp");
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider("text/event-stream", [answer, body, prompt_n](size_t, httplib::DataSink& sink) {
    StreamOut out{sink};
    if (answer.contains("events")) {
      ScriptedChat(out, answer);
    } else {
      GenerateChat(out, answer.value("generate", json::object()), body, prompt_n);
    }
    if (out.ok) sink.done();
    return out.ok;
  });
}

void HandleInputTokens(const httplib::Request& req, httplib::Response& res) {
  json answer = Pick("input_tokens", count_count.fetch_add(1));
  if (answer.contains("status")) {
    JSONAnswer(res, answer["status"].get<int>(), answer.value("body", ""));
    return;
  }
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("messages")) {
    ErrorAnswer(res, 400, "'messages' is required", "invalid_request_error");
    return;
  }
  JSONAnswer(res, 200, json{{"input_tokens", CountPrompt(body)}, {"object", "response.input_tokens"}}.dump());
}

// ---- /completion ----

void HandleCompletion(const httplib::Request& req, httplib::Response& res) {
  json knobs = Pick("completion", completion_count.fetch_add(1));
  if (knobs.contains("status")) {
    JSONAnswer(res, knobs["status"].get<int>(), knobs.value("body", ""));
    return;
  }
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    ErrorAnswer(res, 400, "invalid request body", "invalid_request_error");
    return;
  }
  long prompt_n = 0;
  if (body["prompt"].is_string()) prompt_n = static_cast<long>(Tokenize(body["prompt"].get<std::string>(), true).size());
  if (body["prompt"].is_array()) prompt_n = static_cast<long>(body["prompt"].size());
  if (prompt_n > CtxPerSlot()) {
    json err = {{"error",
                 {{"code", 400},
                  {"message", "request (" + std::to_string(prompt_n) + " tokens) exceeds the available context size (" +
                                  std::to_string(CtxPerSlot()) + " tokens), try increasing it"},
                  {"type", "exceed_context_size_error"}}}};
    JSONAnswer(res, 400, err.dump());
    return;
  }
  long n_predict = Int(body, "n_predict", 16);
  long predicted = std::max(0l, n_predict - Int(knobs, "short", 0));
  long slot = Int(body, "id_slot", -1);
  if (slot < 0) slot = 0;
  slot += Int(knobs, "slot_offset", 0);
  bool truncated = Bool(knobs, "truncated");
  long token_us = Int(knobs, "token_us", 0);
  std::string model = opts.alias.empty() ? opts.model : opts.alias;

  auto final_event = [=](double prompt_ms, double predicted_ms, const std::string& content) {
    json f = json::object();
    f["index"] = 0;
    f["content"] = content;
    f["tokens"] = json::array();
    f["id_slot"] = slot;
    f["stop"] = true;
    f["model"] = model;
    f["tokens_predicted"] = predicted;
    f["tokens_evaluated"] = prompt_n;
    f["generation_settings"] = {{"seed", 1234}, {"temperature", 0.0}, {"n_predict", n_predict}};
    f["prompt"] = "";
    f["has_new_line"] = false;
    f["truncated"] = truncated;
    f["stop_type"] = "limit";
    f["stopping_word"] = "";
    f["tokens_cached"] = prompt_n + predicted;
    f["timings"] = Timings(0, prompt_n, prompt_ms, predicted, predicted_ms);
    return f;
  };

  if (!Bool(body, "stream")) {
    std::string content;
    for (long i = 0; i < predicted; ++i) content += " tok" + std::to_string(i);
    JSONAnswer(res, 200, final_event(static_cast<double>(prompt_n), 0.45 * predicted + 0.01, content).dump());
    return;
  }
  res.set_header("Server", "llama.cpp");
  res.set_chunked_content_provider("text/event-stream", [=](size_t, httplib::DataSink& sink) {
    StreamOut out{sink};
    Sleep(Int(knobs, "first_ms", 0));
    auto begin = Clock::now();
    if (knobs.contains("error")) out.Write(Event(json{{"error", knobs["error"]}}));
    bool final_only = Bool(knobs, "final_only");
    std::string text;
    for (long i = 0; i < predicted && out.ok; ++i) {
      if (final_only) {
        text += " tok" + std::to_string(i);
        continue;
      }
      json e = json::object();
      e["index"] = 0;
      e["content"] = " tok" + std::to_string(i);
      e["tokens"] = json::array({1000 + i % 30000});
      e["stop"] = false;
      e["id_slot"] = -1;
      e["tokens_predicted"] = i + 1;
      e["tokens_evaluated"] = prompt_n;
      out.Write(Event(e));
      if (token_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(token_us));
    }
    double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    if (!Bool(knobs, "no_stop")) out.Write(Event(final_event(static_cast<double>(prompt_n), elapsed_ms + 0.001, text)));
    if (out.ok) sink.done();
    return out.ok;
  });
}

void HandleTokenize(const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    ErrorAnswer(res, 400, "invalid request body", "invalid_request_error");
    return;
  }
  json answer = Pick("tokenize", tokenize_count.fetch_add(1));
  if (answer.contains("status")) {
    JSONAnswer(res, answer["status"].get<int>(), answer.value("body", ""));
    return;
  }
  auto ids = Tokenize(body.value("content", ""), Bool(body, "add_special"));
  JSONAnswer(res, 200, json{{"tokens", ids}}.dump());
}

void HandleSlots(const httplib::Request&, httplib::Response& res) {
  json knobs = Pick("slots", slots_count.fetch_add(1));
  long count = Int(knobs, "count", opts.parallel);
  long n_ctx = Int(knobs, "n_ctx", CtxPerSlot());
  json slots = json::array();
  for (long i = 0; i < count; ++i) {
    long id = Bool(knobs, "duplicate_id") && i > 0 ? i - 1 : i;
    slots.push_back({{"id", id}, {"n_ctx", n_ctx}, {"speculative", false}, {"is_processing", false}});
  }
  JSONAnswer(res, 200, slots.dump());
}

// The start-up lines the readings parse, as the real server writes them at -lv 4.
void WriteStartupLog() {
  if (opts.device == "none") {
    RawLine("warning: no usable GPU found, --gpu-layers option will be ignored");
    RawLine("warning: one possible reason is that llama.cpp was compiled without GPU support");
    RawLine("warning: consult docs/build.md for compilation instructions");
  }
  LogLine('I', "cmn  common_param: common_params_print_info: build 9749 (d32676d) with GNU 12.2.0 for Linux x86_64");
  LogLine('I', "srv          init: The UI is disabled");
  LogLine('I', "load_tensors:   CPU_Mapped model buffer size =    15.94 MiB");
  char line[200];
  std::snprintf(line, sizeof line, "llama_context: n_ctx_seq     = %ld", CtxPerSeq());
  LogLine('I', line);
  if (CtxPerSlot() < CtxPerSeq()) {
    std::snprintf(line, sizeof line,
                  "llama_context: n_ctx_seq (%ld) > n_ctx_train (%ld) -- possible training context overflow",
                  CtxPerSeq(), CtxPerSlot());
    LogLine('W', line);
  }
  LogLine('I', "llama_context:        CPU  output buffer size =     0.24 MiB");
  LogLine('I', "llama_kv_cache:        CPU KV buffer size =     2.00 MiB");
  LogLine('I', "sched_reserve:        CPU compute buffer size =     3.01 MiB");
  for (const auto& l : scenario.value("log_lines", json::array())) LogLine('I', l.get<std::string>());
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Lines end in "\n" on every system, so that the tests read one log.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  opts = ParseArgs(argc, argv);
  if (opts.list_devices) {
    std::printf("Available devices:\n  (none)\n");
    return 0;
  }
  {
    std::ifstream in(opts.model, std::ios::binary);
    if (!in) {
      LogLine('E', "gguf_init_from_file: failed to open GGUF file '" + opts.model + "' (No such file or directory)");
      LogLine('E', "srv    load_model: failed to load model, '" + opts.model + "'");
      LogLine('E', "srv  llama_server: exiting due to model loading error");
      return 1;
    }
    std::ifstream beside(opts.model + ".json", std::ios::binary);
    std::stringstream text;
    text << (beside ? beside.rdbuf() : in.rdbuf());
    json parsed = json::parse(text.str(), nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) scenario = std::move(parsed);
  }
  if (auto it = scenario.find("args_file"); it != scenario.end() && it->is_string()) {
    std::ofstream out(it->get<std::string>(), std::ios::trunc | std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << "\n";
  }
  if (auto it = scenario.find("key_file"); it != scenario.end() && it->is_string()) {
    std::ofstream(it->get<std::string>(), std::ios::trunc | std::ios::binary) << opts.api_key;
  }

  httplib::Server server;
  size_t threads = static_cast<size_t>(std::min(opts.parallel, 64l)) * 2 + 24;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_keep_alive_max_count(100000);
  server.set_keep_alive_timeout(5);

  server.Get("/health", [](const httplib::Request& req, httplib::Response& res) {
    RecordRequest(req);
    if (!Loaded()) {
      health_asked.fetch_add(1);
      JSONAnswer(res, 503, R"({"error":{"message":"Loading model","type":"unavailable_error","code":503}})");
      return;
    }
    JSONAnswer(res, 200, R"({"status":"ok"})");
  });
  server.Post("/v1/chat/completions", Guarded(HandleChat));
  server.Post("/v1/chat/completions/input_tokens", Guarded(HandleInputTokens));
  server.Post("/completion", Guarded(HandleCompletion));
  server.Post("/tokenize", Guarded(HandleTokenize));
  server.Get("/slots", Guarded(HandleSlots));

  // The library listens with a backlog of 5, which drops the connections of many slots
  // released at once; the socket is noted here and listened on again with room for them.
  // A port another socket listens on is refused, as the real server refuses it: on Windows
  // SO_REUSEADDR would share it, and requests would reach whichever server the system picks.
  socket_t listening = INVALID_SOCKET;
  server.set_socket_options([&listening](socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
#endif
    listening = sock;
  });
  bool bound = server.bind_to_port(opts.host, opts.port);
  if (bound && listening != INVALID_SOCKET) ::listen(listening, 4096);
  if (!bound) {
    LogLine('E', "srv         start: couldn't bind HTTP server socket, hostname: " + opts.host +
                     ", port: " + std::to_string(opts.port));
    LogLine('E', "srv  llama_server: exiting due to HTTP server error");
    return 1;
  }
  WriteStartupLog();

  if (scenario.contains("exit_status")) {
    std::thread loader([] {
      Sleep(Int(scenario, "load_ms", 0));
      LogLine('E', "llama_model_load: error loading model: tensor data is not within the file bounds");
      LogLine('E', "srv  llama_server: exiting due to model loading error");
      std::fflush(stderr);
      std::_Exit(static_cast<int>(Int(scenario, "exit_status", 1)));
    });
    loader.detach();
  } else {
    // Written before the first request is served: the real server has written them by the
    // time /health answers 200.
    char line[200];
    if (CtxPerSlot() < CtxPerSeq()) {
      std::snprintf(line, sizeof line,
                    "srv    load_model: the slot context (%ld) exceeds the training context of the model (%ld) - capping",
                    CtxPerSeq(), CtxPerSlot());
      LogLine('W', line);
    }
    std::snprintf(line, sizeof line, "srv    load_model: initializing, n_slots = %ld, n_ctx_slot = %ld, kv_unified = 'false'",
                  opts.parallel, CtxPerSlot());
    LogLine('I', line);
    LogLine('I', "srv  llama_server: model loaded");
    LogLine('I', "srv  llama_server: listening on http://" + opts.host + ":" + std::to_string(opts.port));
  }
  server.listen_after_bind();
  stopping = true;
  return 0;
}
