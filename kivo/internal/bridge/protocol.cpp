// The page bridge's wire format.
#include "kivo/internal/bridge/protocol.h"

#include <set>

#include <fmt/format.h>

#include "base/random.h"
#include "base/strconv.h"
#include "base/utf8.h"

namespace kivo::bridge {

// Makes 26 characters of 5 random bits each, 130 bits in all. The letters and digits used need no
// escaping in JSON or in a script.
std::string newSecret() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  unsigned char bytes[26];
  base::RandomBytes(bytes, sizeof bytes);
  std::string out(26, 'A');
  // The low five bits pick one of 32 characters. As 256 is a multiple of 32, each character stands
  // for exactly 8 byte values and none is favoured; byte 255 gives index 31, a '7'.
  for (size_t i = 0; i < 26; ++i) out[i] = kAlphabet[bytes[i] & 31];
  return out;
}

namespace {

// Writes the quotes and escapes too, so a quote inside a key or name cannot end the string early.
void AppendKey(std::string& out, std::string_view key) {
  base::json::AppendString(out, key, false);
}

}  // namespace

// Always gives a message to send, because the page is waiting for one: a result that cannot be
// encoded becomes a failed reply under the same id and key.
message encodeReply(int64_t id, std::string_view key, const ValueWriter& value,
                    const std::optional<base::Error>& err) {
  message m;
  std::string prefix = fmt::format("{{\"t\":\"reply\",\"id\":{},\"k\":", id);
  AppendKey(prefix, key);
  std::optional<base::Error> failure = err;
  if (!failure) {
    std::string json;
    if (value) {
      // The writer fills a local string, so whatever it wrote before failing never gets into the
      // reply.
      if (auto st = value(&json); !st) {
        failure = base::Error::Wrapping("cannot encode result: " + st.Err().Text(), st.Err());
      }
    } else {
      // No writer means the call has no result, which the page sees as null.
      json = "null";
    }
    if (!failure) {
      m.head = prefix + ",\"ok\":true,\"v\":";
      m.value = std::move(json);
      m.tail = "}";
      return m;
    }
  }
  m.head = prefix + ",\"ok\":false,\"e\":";
  base::json::AppendString(m.head, failure->Text(), false);
  m.head += '}';
  return m;
}

// Returns the error instead of a message, since no one waits for an event. The payload writer is
// called without a test for an empty one, so it must be set.
base::Result<message> encodeEvent(std::string_view name, const ValueWriter& payload) {
  message m;
  m.head = "{\"t\":\"event\",\"n\":";
  AppendKey(m.head, name);
  m.head += ",\"p\":";
  if (auto st = payload(&m.value); !st) {
    return base::Error::Wrapping(
        fmt::format("kivo: cannot encode event {}: {}", base::strconv::Quote(name), st.Err().Text()),
        st.Err());
  }
  m.tail = "}";
  return m;
}

std::string deliveryScript(const std::vector<message>& batch) {
  // Room for the 18 characters around the list, plus one comma per message, so that joining a
  // large batch need not grow the string.
  size_t size = 64;
  for (const auto& m : batch) size += m.len() + 1;
  std::string script;
  script.reserve(size);
  script += "__kivo.receive([";
  // The pieces are joined as they are, so each message must already be complete JSON. Messages
  // {"n":1} and {"n":2} give __kivo.receive([{"n":1},{"n":2}]).
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) script += ',';
    script += batch[i].head;
    script += batch[i].value;
    script += batch[i].tail;
  }
  script += "])";
  return script;
}

// Does nothing in a page that has no __kivo object. It passes a single object where deliveryScript
// passes an array, and payloadJSON is inserted unchanged, so it must be valid JSON.
std::string directEventScript(std::string_view name, std::string_view payloadJSON) {
  std::string out = "window.__kivo&&window.__kivo.receive({\"t\":\"event\",\"n\":";
  base::json::AppendString(out, name, false);
  out += ",\"p\":";
  out += payloadJSON;
  out += "});";
  return out;
}

// Compares text without parsing, so "t" must come first with no spaces. The prefix alone, 12
// characters, is not a call.
bool isCall(std::string_view rest) {
  static constexpr std::string_view kPrefix = "{\"t\":\"call\",";
  return rest.size() > kPrefix.size() && rest.substr(0, kPrefix.size()) == kPrefix;
}

namespace {

using base::json::Reader;

base::Status Mismatch(std::string_view what, std::string_view member, std::string_view type) {
  return base::Error(fmt::format("json: cannot unmarshal {} into member \"{}\" of type {}", what,
                                 member, type));
}

std::string_view Describe(Reader::Kind k) {
  switch (k) {
    case Reader::kNull: return "null";
    case Reader::kFalse:
    case Reader::kTrue: return "bool";
    case Reader::kNumber: return "number";
    case Reader::kString: return "string";
    case Reader::kArray: return "array";
    case Reader::kObject: return "object";
  }
  return "value";
}

// Null counts as absent: it is consumed, so that the reader moves on, and *out keeps its value.
// The two number readers below do the same.
base::Status ReadString(Reader& r, std::string_view member, std::string* out) {
  auto k = r.Peek();
  if (k == Reader::kNull) {
    r.ReadLiteral();
    return {};
  }
  if (k != Reader::kString) return Mismatch(Describe(k), member, "string");
  r.ReadString(out);
  return {};
}

base::Status ReadInt(Reader& r, std::string_view member, int64_t* out) {
  auto k = r.Peek();
  if (k == Reader::kNull) {
    r.ReadLiteral();
    return {};
  }
  if (k != Reader::kNumber) return Mismatch(Describe(k), member, "int64");
  std::string_view text = r.ReadNumber();
  // Parsed as a whole number in base 10, so 1.5 is a mismatch and is not rounded.
  auto v = base::strconv::ParseInt(text, 10, 64);
  if (!v) return Mismatch(fmt::format("number {}", text), member, "int64");
  *out = *v;
  return {};
}

base::Status ReadFloat(Reader& r, std::string_view member, double* out) {
  auto k = r.Peek();
  if (k == Reader::kNull) {
    r.ReadLiteral();
    return {};
  }
  if (k != Reader::kNumber) return Mismatch(Describe(k), member, "float64");
  auto v = base::strconv::ParseFloat(r.ReadNumber(), 64);
  if (!v) return Mismatch("number", member, "float64");
  *out = *v;
  return {};
}

// Walks the members of one object, refusing duplicate names, and hands each to `member`,
// which reads it (or skips it).
template <class F>
base::Status Members(std::string_view text, F&& member) {
  // Checks the whole text before reading any of it, which is why the reads that follow do not test
  // for syntax errors.
  BASE_TRY(base::json::Validate(text));
  if (!base::utf8::Valid(text)) return base::Error("json: invalid UTF-8 within string");
  Reader r(text);
  if (r.Peek() != Reader::kObject) {
    return base::Error(fmt::format("json: cannot unmarshal {} into a message", Describe(r.Peek())));
  }
  r.BeginObject();
  std::set<std::string, std::less<>> seen;
  std::string_view key;
  while (r.NextKey(&key)) {
    std::string name(key);
    // In {"id":1,"id":2} the second id is refused. The first has been stored by then, but the
    // decoders return the error and not the half-filled result.
    if (!seen.insert(name).second) {
      return base::Error("json: duplicate member name " + base::strconv::Quote(name));
    }
    // The callback must consume exactly one value, or the next NextKey would start in the wrong
    // place.
    BASE_TRY(member(r, name));
  }
  return {};
}

}  // namespace

// Members that are absent keep their defaults and unknown ones are skipped. The "t" value is only
// checked to be a string, not compared.
base::Result<Call> decodeCall(std::string_view text) {
  Call call;
  std::string kind;
  BASE_TRY(Members(text, [&](Reader& r, const std::string& name) -> base::Status {
    if (name == "t") return ReadString(r, name, &kind);
    if (name == "id") return ReadInt(r, name, &call.ID);
    if (name == "k") return ReadString(r, name, &call.K);
    if (name == "m") return ReadString(r, name, &call.M);
    if (name == "a") {
      auto k = r.Peek();
      if (k == Reader::kNull) {
        r.ReadLiteral();
        call.A.clear();
        return {};
      }
      if (k != Reader::kArray) return Mismatch(Describe(k), name, "[]json.RawMessage");
      r.BeginArray();
      // Arguments stay raw JSON, to be decoded once the parameter types are known: [2,"x"] gives
      // the texts 2 and "x". A null list was treated above as an empty one.
      call.A.clear();
      while (r.NextElement()) call.A.emplace_back(r.RawValue());
      return {};
    }
    r.SkipValue();
    return {};
  }));
  return call;
}

// One struct serves all control messages, each using its own few members. Nothing here checks that
// those a kind needs were present, nor that the kind is known.
base::Result<Control> decodeControl(std::string_view text) {
  Control c;
  BASE_TRY(Members(text, [&](Reader& r, const std::string& name) -> base::Status {
    if (name == "t") return ReadString(r, name, &c.t);
    if (name == "x") return ReadFloat(r, name, &c.x);
    if (name == "y") return ReadFloat(r, name, &c.y);
    if (name == "c") return ReadInt(r, name, &c.c);
    if (name == "k") return ReadString(r, name, &c.k);
    if (name == "n") return ReadInt(r, name, &c.n);
    r.SkipValue();
    return {};
  }));
  return c;
}

}  // namespace kivo::bridge
