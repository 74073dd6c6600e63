// The markup lexer for HTML and XML: text, tags, attribute values, comments, CDATA sections,
// and in HTML the content of script and style elements handed to embedded tokenizers.
#include <cstring>

#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/ui/editor/lexer.h"
#include "kivo/ui/editor/lexers.h"
#include "kivo/ui/editor/scratch.h"

namespace kivo::editor {

namespace {

// Colours one line of HTML or XML and packs what the next line needs into a 64-bit state. Tokenize
// loops over a mode: text looks for openers, a tag runs to its closing bracket, and quotes,
// comments and CDATA run to their terminator. The mode, a pending mark for an open script or style
// tag, and the inner tokenizer's state are unpacked at the start and packed again at the end, so
// an unfinished construct resumes on the next line. Script and style content is delimited with
// indexFold and handed to the inner tokenizer, whose tokens are shifted into this line.
enum : unsigned {
  modeText = 0,
  modeTag = 1,
  modeComment = 2,
  modeDouble = 3,
  modeSingle = 4,
  modeCDATA = 5,
  modeScript = 6,
  modeStyle = 7,
};

inline bool isTagNameByte(unsigned char c) {
  return isASCIILetter(c) || isDigit(c) || c == '_' || c == '-' || c == '.' || c == ':';
}
inline char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerASCII(a[i]) != lowerASCII(b[i])) return false;
  }
  return true;
}

}  // namespace

// Returns the byte offset of the first match, or -1. Each window has the needle's byte length, and
// an empty needle matches at 0.
int64_t indexFold(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return -1;
  bool ascii = true;
  for (char c : needle) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::string_view window = text.substr(i, needle.size());
    // With an ASCII needle a window can only match when it is ASCII too: any multi-byte
    // character leaves the window with fewer characters than the needle. So comparing
    // bytes without case is the whole of simple case folding here.
    if (ascii ? equalFoldASCII(window, needle) : base::unicode::EqualFold(window, needle)) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

uint64_t markupLexer::Tokenize(std::string_view line, uint64_t state, std::vector<Token>& tokens) const {
  // Bits 0 to 3 hold the mode, bits 4 and 5 the pending mark, and bits 16 up the inner state. An
  // HTML line that ends inside an opening script tag, outside quotes, returns 1 | 1 << 4, which is
  // 17.
  unsigned mode = state & 0xf;
  unsigned pending = (state >> 4) & 0x3;
  uint64_t embedded = state >> 16;
  if (mode > modeStyle || pending == 3) {  // not a state of this lexer
    mode = modeText;
    pending = 0;
    embedded = 0;
  }
  size_t n = line.size();
  size_t p = 0;
  auto add = [&](size_t end, TokenKind k) { appendToken(tokens, static_cast<int64_t>(end), k); };
  // The search starts at p, already past the opener, so the opener's own dashes cannot form part
  // of the terminator. Without a match the mode stays, and the next line goes on searching.
  auto untilClose = [&](std::string_view close, TokenKind kind) {
    size_t at = line.find(close, p);
    if (at == std::string_view::npos) {
      add(n, kind);
      p = n;
      return;
    }
    p = at + close.size();
    add(p, kind);
    mode = modeText;
  };

  while (p < n) {
    unsigned char c = static_cast<unsigned char>(line[p]);
    switch (mode) {
      case modeText: {
        std::string_view rest = line.substr(p);
        // The comment and CDATA openers must be tried before the general exclamation mark branch,
        // which would otherwise take them as declarations.
        if (rest.starts_with("<!--")) {
          add(p + 4, TokenComment);
          p += 4;
          mode = modeComment;
        } else if (rest.starts_with("<![CDATA[")) {
          add(p + 9, TokenString);
          p += 9;
          mode = modeCDATA;
        } else if (c == '<' && rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
          size_t i = p + 1;
          while (i < n && line[i] != '>' && line[i] != ' ') ++i;
          add(i, TokenMeta);
          p = i;
          mode = modeTag;
        } else if (c == '<' && rest.size() > 1 && (rest[1] == '/' || identStart(rest.substr(1), {}))) {
          bool end = rest[1] == '/';
          p += end ? 2 : 1;
          add(p, TokenPunctuation);
          size_t i = p;
          while (i < n && isTagNameByte(static_cast<unsigned char>(line[i]))) ++i;
          std::string_view name = line.substr(p, i - p);
          add(i, TokenTag);
          p = i;
          pending = 0;
          // If a closing tag set the mark too, the text after a script element would go to the
          // inner tokenizer.
          if (html && !end) {
            if (equalFoldASCII(name, "script")) {
              pending = 1;
            } else if (equalFoldASCII(name, "style")) {
              pending = 2;
            }
          }
          mode = modeTag;
        } else if (c == '&') {
          size_t i = p + 1;
          // At most 31 bytes may stand between the ampersand and the semicolon. Without a
          // semicolon, just the ampersand becomes text and scanning resumes right after it.
          while (i < n && i - p - 1 < 31 && (isASCIILetter(static_cast<unsigned char>(line[i])) ||
                                             isDigit(static_cast<unsigned char>(line[i])) || line[i] == '_' ||
                                             line[i] == '#')) {
            ++i;
          }
          if (i < n && line[i] == ';') {
            add(i + 1, TokenEscape);
            p = i + 1;
          } else {
            add(p + 1, TokenText);
            ++p;
          }
        } else {
          size_t i = p + 1;
          while (i < n && line[i] != '<' && line[i] != '&') ++i;
          add(i, TokenText);
          p = i;
        }
        break;
      }
      case modeTag: {
        if (c == '>') {
          add(p + 1, TokenPunctuation);
          ++p;
          mode = pending == 1 ? modeScript : pending == 2 ? modeStyle : modeText;
          pending = 0;
        } else if (c == '/' && p + 1 < n && line[p + 1] == '>') {
          add(p + 2, TokenPunctuation);
          p += 2;
          mode = modeText;
          pending = 0;
        } else if (c == '"' || c == '\'') {
          add(p + 1, TokenString);
          ++p;
          mode = c == '"' ? modeDouble : modeSingle;
        } else if (c == '=') {
          add(p + 1, TokenOperator);
          ++p;
        } else if (c == ' ' || c == '\t' || c == '\r') {
          add(p + 1, TokenText);
          ++p;
        } else {
          // strchr also matches its terminating NUL, so a NUL byte ends the run. The next pass
          // starts on it, moves at least one byte, and appendToken joins the two runs.
          size_t i = p + 1;
          while (i < n && std::strchr(" \t\r=>/\"'", line[i]) == nullptr) ++i;
          add(i, TokenAttribute);
          p = i;
        }
        break;
      }
      case modeDouble:
      case modeSingle: {
        size_t at = line.find(mode == modeDouble ? '"' : '\'', p);
        if (at == std::string_view::npos) {
          add(n, TokenString);
          p = n;
        } else {
          add(at + 1, TokenString);
          p = at + 1;
          mode = modeTag;
        }
        break;
      }
      case modeComment:
        untilClose("-->", TokenComment);
        break;
      case modeCDATA:
        untilClose("]]>", TokenString);
        break;
      default: {  // script or style content
        int64_t at = indexFold(line.substr(p), mode == modeScript ? "</script" : "</style");
        size_t end = at < 0 ? n : p + static_cast<size_t>(at);
        const Tokenizer* inner = mode == modeScript ? script.get() : style.get();
        if (inner != nullptr && end > p) {
          ScratchTokens sub;
          // Inner token ends count from the start of the piece, so with p = 8 an inner end of 3
          // becomes 11. An empty line never gets here and leaves the inner state unchanged.
          embedded = inner->Tokenize(line.substr(p, end - p), embedded, sub.tokens);
          for (const Token& t : sub.tokens) add(p + static_cast<size_t>(t.End), t.Kind);
        }
        // Colours content that has no inner tokenizer; where inner tokens already reach end,
        // appendToken ignores this call. A closing tag at offset 0 gives the empty first token
        // that the contract allows.
        add(end, TokenText);
        p = end;
        if (at >= 0) {
          embedded = 0;
          mode = modeText;
        }
        break;
      }
    }
  }
  return static_cast<uint64_t>(mode) | (static_cast<uint64_t>(pending) << 4) | (embedded << 16);
}

}  // namespace kivo::editor
