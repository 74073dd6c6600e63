// Pseudo-locales: en-XA shows messages with accented letters, bracketed and lengthened by
// about 40 %; ar-XB forces every word into right-to-left display. Both take their messages
// from the source language and transform them while they are formatted.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kivo::i18n {

// Whether the locale, without extensions, is en-XA or ar-XB.
bool IsPseudo(std::string_view text);

// The transform of one formatting call.
class pseudoMethod {
 public:
  virtual ~pseudoMethod() = default;
  virtual std::string text(std::string_view s) = 0;         // literal text
  virtual std::string placeholder(std::string_view s) = 0;  // an argument's text
  virtual std::string wrap(std::string_view s) = 0;         // the whole result
};

// A fresh transform for en-XA or ar-XB, nullptr for any other locale.
std::unique_ptr<pseudoMethod> pseudoFor(std::string_view locale);

}  // namespace kivo::i18n
