// The page bridge's wire format: the secret that marks a page message as sent by the bridge
// runtime of a page of this window, the call and control messages a page sends, the reply,
// event and channel messages the host sends back, and the one script that delivers a batch
// of them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "kivo/internal/bridge/json.h"

namespace kivo::bridge {

// 26 characters of the base32 alphabet, each from the low 5 bits of a random byte (130 bits).
std::string newSecret();

// One host-to-page message. A message built in one piece keeps it all in head; replies,
// events and channel values keep the JSON of their value in `value`, so that it is not copied
// again on its way into the delivery script.
struct message {
  std::string head, value, tail;
  size_t len() const { return head.size() + value.size() + tail.size(); }
  std::string text() const { return head + value + tail; }
};

// Appends the JSON of a value (a result, payload or channel value) to *out.
using ValueWriter = std::function<base::Status(std::string* out)>;

template <class T>
ValueWriter JSONOf(const T& v) {
  return [&v](std::string* out) { return AppendJSON(v, out); };
}

// A reply to call `id` of the page load `key`. Without an error, head holds the members up to
// the colon after "v", value the result's JSON (null when `value` is empty) and tail "}".
// With an error, or when the result cannot be encoded, the whole failure reply is in head.
message encodeReply(int64_t id, std::string_view key, const ValueWriter& value,
                    const std::optional<base::Error>& err);

// An event: head up to the colon after "p", value the payload's JSON, tail "}". Fails with
// "kivo: cannot encode event %q: %w"; the caller then sends nothing.
base::Result<message> encodeEvent(std::string_view name, const ValueWriter& payload);

template <class T>
base::Result<message> encodeEvent(std::string_view name, const T& payload) {
  return encodeEvent(name, JSONOf(payload));
}

// "__kivo.receive([" the message texts joined by "," "])".
std::string deliveryScript(const std::vector<message>& batch);

// A script that hands one event to the runtime, and does nothing in a page without it:
// "window.__kivo&&window.__kivo.receive(" event ");".
std::string directEventScript(std::string_view name, std::string_view payloadJSON);

// ---- Page-to-host messages ----

// What follows the secret when it is a call: more than 12 bytes beginning with exactly
// {"t":"call", which the runtime always writes first and without spaces.
bool isCall(std::string_view rest);

// A decoded call: the arguments are kept as their JSON text, decoded once the parameter type
// is known.
struct Call {
  int64_t ID = 0;
  std::string K;
  std::string M;
  std::vector<std::string> A;
};
base::Result<Call> decodeCall(std::string_view text);

// Any other message; missing members are zero.
struct Control {
  std::string t;
  double x = 0, y = 0;
  int64_t c = 0;
  std::string k;
  int64_t n = 0;
};
base::Result<Control> decodeControl(std::string_view text);

}  // namespace kivo::bridge
