/*
 * Finds tool calls written into a model's answer text, hides them while the text streams, and
 * turns a finished one into a ToolCall. findTextTool and incompleteTextTool locate whole and
 * cut-off markers, and both the stream filter and parseTextTool rest on them. The filter keeps
 * held text and a stop flag between pieces, while the parsers are plain functions that take the
 * complete text. parseTextTool reads the fenced forms itself and passes Gemma's form to
 * parseGemmaTool, which has gemmaObjectJSON rewrite the arguments as JSON.
 */
#include "internal/inference/text_tools.h"

#include <array>

#include "base/json.h"
#include "base/strings.h"

namespace murlo::inference {
namespace {

constexpr std::string_view kWebTool = "```web_tool";
constexpr std::string_view kToolCode = "```tool_code";
constexpr std::string_view kGemma = "<|tool_call>";
constexpr std::string_view kGemmaClose = "<tool_call|>";
constexpr std::string_view kGemmaString = "<|\"|>";
constexpr std::array<std::string_view, 3> kMarkers = {kWebTool, kToolCode, kGemma};

constexpr size_t kMaxBody = 16384;
constexpr size_t kMaxName = 200;
// An ending below this length counts as ordinary text, so a reply that closes with "``" is not
// taken for a lost call.
constexpr size_t kShortestTruncation = 8;

std::string_view TrimLeftSpace(std::string_view s) {
  std::string_view trimmed = base::strings::TrimSpace(s);
  // TrimSpace cuts both ends: keep the right end as it was.
  return trimmed.empty() ? trimmed : s.substr(static_cast<size_t>(trimmed.data() - s.data()));
}

using base::strings::TrimSpace;

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The length of the longest ending of s that is a proper prefix of some marker.
size_t PartialMarkerSuffix(std::string_view s) {
  size_t best = 0;
  for (std::string_view marker : kMarkers) {
    // Starts one short of the full marker, as write has already looked for a whole one, and stops
    // at best, since only a longer match can change the result. "Let me check. ``" gives 2.
    for (size_t n = std::min(marker.size() - 1, s.size()); n > best; --n) {
      if (EndsWith(s, marker.substr(0, n))) {
        best = n;
        break;
      }
    }
  }
  return best;
}

struct blockCall {
  std::string Name;
  base::json::Raw Arguments;
  static const base::json::Table<blockCall>& JSONFields() {
    static const auto table = base::json::Table<blockCall>("inference.textToolCall")
                                  .Field("name", &blockCall::Name)
                                  .Field("arguments", &blockCall::Arguments);
    return table;
  }
};

const base::Error kOneNamedCall(
    "model web tool request must contain one named call with object arguments");

parsedTextTool Fail(base::Error err) {
  parsedTextTool out;
  out.Err = std::move(err);
  return out;
}

bool IsWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

textToolMarker findTextTool(std::string_view text) {
  textToolMarker best;
  for (std::string_view marker : kMarkers) {
    size_t pos = text.find(marker);
    if (pos == std::string_view::npos) continue;
    if (best.Position < 0 || static_cast<ptrdiff_t>(pos) < best.Position) {
      best.Position = static_cast<ptrdiff_t>(pos);
      best.Marker = marker;
    }
  }
  return best;
}

ptrdiff_t incompleteTextTool(std::string_view text) {
  for (std::string_view marker : kMarkers) {
    for (size_t n = kShortestTruncation; n < marker.size(); ++n) {
      if (EndsWith(text, marker.substr(0, n))) return static_cast<ptrdiff_t>(text.size() - n);
    }
  }
  return -1;
}

std::string textToolStream::write(std::string_view piece) {
  if (stopped_) return "";
  held_ += piece;
  textToolMarker found = findTextTool(held_);
  std::string shown;
  if (found.Position < 0) {
    // Only the bytes that could begin a marker stay; if the next piece does not continue it, they
    // go out in front of that piece.
    size_t keep = PartialMarkerSuffix(held_);
    shown = held_.substr(0, held_.size() - keep);
    held_.erase(0, held_.size() - keep);
    return shown;
  }
  auto pos = static_cast<size_t>(found.Position);
  if (found.Marker == kToolCode) {
    std::string_view after = TrimLeftSpace(std::string_view(held_).substr(pos + kToolCode.size()));
    // Only white space has followed so far, so it is not yet known whether this is a call. The
    // marker stays at the front of held_ and the next write looks at it again.
    if (after.empty()) {
      shown = held_.substr(0, pos);
      held_.erase(0, pos);
      return shown;
    }
    if (after[0] != '{') {
      // An ordinary code block.
      shown = std::move(held_);
      held_.clear();
      return shown;
    }
  }
  // The text before the call goes out; the marker and all after it are dropped here, so the call
  // must be read from a separate copy of the whole answer.
  shown = held_.substr(0, pos);
  held_.clear();
  stopped_ = true;
  return shown;
}

std::string textToolStream::flush() {
  std::string out = std::move(held_);
  held_.clear();
  // A whole "```tool_code" with nothing after it is not a truncated marker and is returned, which
  // agrees with parseTextTool finding no call there.
  if (incompleteTextTool(out) >= 0) return "";
  return out;
}

parsedTextTool parseTextTool(std::string_view text) {
  textToolMarker found = findTextTool(text);
  if (found.Position < 0) {
    ptrdiff_t cut = incompleteTextTool(text);
    if (cut < 0) return {};
    parsedTextTool out;
    // Left untrimmed, unlike Before of a complete call: "Almost ```web_to" gives "Almost " with
    // its space.
    out.Before = std::string(text.substr(0, static_cast<size_t>(cut)));
    out.Err = base::Error("model returned a truncated tool marker");
    return out;
  }
  auto pos = static_cast<size_t>(found.Position);
  std::string before(TrimSpace(text.substr(0, pos)));
  std::string_view rest = text.substr(pos + found.Marker.size());

  if (found.Marker == kGemma) {
    auto call = parseGemmaTool(rest);
    parsedTextTool out;
    out.Before = std::move(before);
    if (call.Ok()) {
      out.Call = std::move(call).Value();
    } else {
      out.Err = std::move(call).Err();
    }
    return out;
  }

  if (found.Marker == kToolCode) {
    std::string_view trimmed = TrimSpace(rest);
    // An ordinary code block is part of the answer, so the result is wholly empty, Before
    // included.
    if (trimmed.empty() || trimmed[0] != '{') return {};
  }
  if (rest.substr(0, 1) == "\n") {
    rest.remove_prefix(1);
  } else if (rest.substr(0, 2) == "\r\n") {
    rest.remove_prefix(2);
  } else {
    return Fail(base::Error("model returned an invalid web_tool block"));
  }
  size_t fence = rest.find("```");
  if (fence == std::string_view::npos || !TrimSpace(rest.substr(fence + 3)).empty()) {
    return Fail(base::Error("model returned an incomplete or mixed web tool request"));
  }
  std::string_view body = TrimSpace(rest.substr(0, fence));
  if (body.size() > kMaxBody) {
    return Fail(base::Error("model web tool request exceeds the size limit"));
  }

  // Measures just the first JSON value, so that trailing content, as in {...} {}, is reported
  // below as more than one call and not as broken JSON.
  base::Result<size_t> end = base::json::ValueLength(body);
  if (!end.Ok()) return Fail(base::Wrap("model returned invalid web tool JSON", end.Err()));
  blockCall decoded;
  base::json::DecodeOptions strict;
  strict.disallow_unknown_fields = true;
  if (base::Status st = base::json::Unmarshal(body.substr(0, *end), decoded, strict); !st.Ok()) {
    return Fail(base::Wrap("model returned invalid web tool JSON", st.Err()));
  }
  std::string_view arguments = TrimSpace(decoded.Arguments.text);
  // A missing "arguments" leaves empty text, which fails Validate; an array such as [1] is valid
  // JSON and is caught by the first-character test.
  if (!TrimSpace(body.substr(*end)).empty() || decoded.Name.empty() ||
      decoded.Name.size() > kMaxName || !base::json::Validate(arguments).Ok() ||
      arguments.substr(0, 1) != "{") {
    return Fail(kOneNamedCall);
  }
  parsedTextTool out;
  out.Call = ToolCall{"", "function", ToolFunction{decoded.Name, std::string(arguments)}};
  out.Before = std::move(before);
  return out;
}

base::Result<ToolCall> parseGemmaTool(std::string_view text) {
  size_t close = text.find(kGemmaClose);
  if (close == std::string_view::npos || !TrimSpace(text.substr(close + kGemmaClose.size())).empty()) {
    return base::Error("model returned an incomplete or mixed Gemma tool request");
  }
  std::string_view body = TrimSpace(text.substr(0, close));
  if (body.size() > kMaxBody || body.substr(0, 5) != "call:") {
    return base::Error("model returned an invalid Gemma tool request");
  }
  std::string_view rest = body.substr(5);
  size_t brace = rest.find('{');
  // The distance from "call:" to the brace is what is limited, so spaces around the name count
  // too.
  if (brace == std::string_view::npos || brace < 1 || brace > kMaxName) {
    return base::Error("Gemma tool request has no named argument object");
  }
  std::string_view name = TrimSpace(rest.substr(0, brace));
  for (char c : name) {
    if (!IsWordChar(c)) return base::Error("invalid Gemma tool name");
  }
  BASE_ASSIGN(std::string arguments, gemmaObjectJSON(rest.substr(brace)));
  return ToolCall{"", "function", ToolFunction{std::string(name), std::move(arguments)}};
}

base::Result<std::string> gemmaObjectJSON(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    // Must be tested before the plain quote: the delimiter holds a '"' itself, which would
    // otherwise start a JSON string in its middle.
    if (text.substr(i, kGemmaString.size()) == kGemmaString) {
      size_t start = i + kGemmaString.size();
      size_t end = text.find(kGemmaString, start);
      if (end == std::string_view::npos) return base::Error("unterminated Gemma argument string");
      base::json::AppendString(out, text.substr(start, end - start));
      i = end + kGemmaString.size();
      continue;
    }
    char c = text[i];
    if (c == '"') {
      // A JSON string as written: it ends at the first quote not escaped by a backslash,
      // that is one after an even run of backslashes.
      size_t j = i + 1;
      size_t backslashes = 0;
      // For "a\\" the count is 2 at the second quote, which closes the string; for "a\"b" it is 1
      // at the inner quote, which is passed over.
      while (j < text.size() && !(text[j] == '"' && backslashes % 2 == 0)) {
        backslashes = text[j] == '\\' ? backslashes + 1 : 0;
        ++j;
      }
      size_t end = j < text.size() ? j + 1 : text.size();
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (IsWordStart(c)) {
      size_t j = i;
      while (j < text.size() && IsWordChar(text[j])) ++j;
      std::string_view word = text.substr(i, j - i);
      size_t k = j;
      while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\r' || text[k] == '\n')) ++k;
      // A word before a colon, even with white space between, is a key and gets quotes; others
      // such as true or null are copied. {flag : true} becomes {"flag" : true}.
      if (k < text.size() && text[k] == ':') {
        base::json::AppendString(out, word);
      } else {
        out.append(word);
      }
      out.append(text.substr(j, k - j));
      i = k;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  // Parsing is only a check: out itself is returned, so the spacing of the source is kept. A bare
  // null parses but is no object.
  auto value = base::json::Value::Parse(out);
  if (!value.Ok() || !value->IsObject()) {
    return base::Error("Gemma tool arguments must be one valid object");
  }
  return out;
}

}  // namespace murlo::inference
