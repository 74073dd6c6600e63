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
// Unpacks a key; a damaged tail yields the complete spans before it.
std::vector<Span> DecodeSpans(std::string_view s);

}  // namespace kivo::text
