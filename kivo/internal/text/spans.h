// The rich-text span key: a list of Span records packed into a compact byte string, so that
// equal span lists give equal Params and the layout cache compares requests as plain values.
// The string lives only in memory; both ends are this file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kivo/internal/text/types.h"

namespace kivo::text {

// Packs the spans: per span End (varint), Family (length, bytes), Size (float32 LE), Weight
// (varint), Italic (byte), LetterSpacing, Features, ObjectWidth, ObjectHeight, Lang. Negative
// End and Weight are written as 0. An empty list is the empty string.
std::string EncodeSpans(const std::vector<Span>& spans);
// Packs one span onto the end of a key.
void EncodeSpan(std::string& out, const Span& span);
// Unpacks a key; a damaged tail yields the complete spans before it.
std::vector<Span> DecodeSpans(std::string_view s);
// Unpacks keys into joined spans, remembering the last few: a key asked for again is not
// unpacked again, and the records at the start of a new key that repeat those of a remembered
// one byte for byte are taken over from it (the key of a text grown at its end repeats most of
// the key before it).
class SpanDecoder {
 public:
  // The key's spans with neighbours that differ only in End joined into one (what joinedSpans
  // makes of DecodeSpans), valid until the next call. What the records of a remembered key
  // that lie in the bytes the two keys share joined into is taken over, and only the records
  // after them are unpacked: a grown key unpacks only its last records.
  const std::vector<Span>& Joined(const std::string& key);

 private:
  struct joinedKey {
    std::string key;
    std::vector<Span> spans;
    // Per record: the byte it ends at, the joined span it went into, and that span's End
    // with the records up to it.
    std::vector<size_t> ends;
    std::vector<uint32_t> into;
    std::vector<int64_t> upTo;
  };
  std::vector<joinedKey> joined_;  // the one used last at the end
};

}  // namespace kivo::text
