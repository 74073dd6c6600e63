// A token list borrowed for the length of one call, for tokenizers that must post-process or
// shift another tokenizer's output. The storage is kept per thread and handed back, so steady
// highlighting allocates nothing; a nested borrow on the same thread simply gets a new list.
#pragma once

#include <vector>

#include "kivo/ui/editor/syntax.h"

namespace kivo::editor {

class ScratchTokens {
 public:
  ScratchTokens() {
    tokens.swap(pool());
    tokens.clear();
  }
  ~ScratchTokens() {
    tokens.clear();
    pool().swap(tokens);
  }
  ScratchTokens(const ScratchTokens&) = delete;
  ScratchTokens& operator=(const ScratchTokens&) = delete;

  std::vector<Token> tokens;

 private:
  static std::vector<Token>& pool() {
    thread_local std::vector<Token> p;
    return p;
  }
};

}  // namespace kivo::editor
