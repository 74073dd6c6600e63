#include "kivo/ui/markdown/reveal.h"

#include <algorithm>
#include <cmath>

#include "base/utf8.h"

namespace kivo::markdown {

namespace {

using std::chrono::milliseconds;

constexpr ui::Duration kCatchUp = milliseconds(250);
constexpr ui::Duration kFade = milliseconds(300);
constexpr ui::Duration kFrame = milliseconds(16);
constexpr ui::Duration kLongPause = milliseconds(100);
constexpr double kMinRate = 240;  // bytes a second

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Sentence ends: characters that end one by themselves, and stops that need a space after
// them (past closing quotes, brackets and emphasis markers).
bool closer(char c) { return c == '"' || c == '\'' || c == ')' || c == ']' || c == '*' || c == '_'; }

int64_t sentenceEnd(std::string_view s, int64_t pos, int64_t limit) {
  int64_t i = pos;
  while (i < limit) {
    base::utf8::Decoded d = base::utf8::DecodeRune(s.substr(static_cast<size_t>(i), static_cast<size_t>(limit - i)));
    int64_t next = i + d.size;
    char32_t r = d.rune;
    if (r == '\n' || r == 0x3002 || r == 0xFF01 || r == 0xFF1F) return next;
    if (r == '.' || r == '!' || r == '?' || r == 0x2026) {
      int64_t j = next;
      while (j < limit && closer(s[static_cast<size_t>(j)])) j++;
      if (j < limit && (s[static_cast<size_t>(j)] == ' ' || s[static_cast<size_t>(j)] == '\n')) return j + 1;
      i = j;
      continue;
    }
    i = next;
  }
  return -1;
}

}  // namespace

int64_t unitEnd(std::string_view s, int64_t pos, int64_t limit, RevealUnit unit) {
  limit = std::min<int64_t>(limit, static_cast<int64_t>(s.size()));
  if (pos < 0) pos = 0;
  if (pos >= limit) return -1;
  std::string_view in = s.substr(0, static_cast<size_t>(limit));
  switch (unit) {
    case RevealSentence:
      return sentenceEnd(in, pos, limit);
    case RevealLine: {
      size_t k = in.find('\n', static_cast<size_t>(pos));
      return k == std::string_view::npos ? -1 : static_cast<int64_t>(k) + 1;
    }
    case RevealParagraph: {
      size_t k = in.find("\n\n", static_cast<size_t>(pos));
      return k == std::string_view::npos ? -1 : static_cast<int64_t>(k) + 2;
    }
    default:
      return -1;
  }
}

int64_t snap(std::string_view s, int64_t pos, int64_t limit, RevealUnit unit) {
  limit = std::min<int64_t>(limit, static_cast<int64_t>(s.size()));
  auto at = [&](int64_t i) { return s[static_cast<size_t>(i)]; };
  switch (unit) {
    case RevealWord:
      while (pos < limit && at(pos) != ' ' && at(pos) != '\n') pos++;
      while (pos < limit && (at(pos) == ' ' || at(pos) == '\n')) pos++;
      break;
    case RevealSentence:
    case RevealLine:
    case RevealParagraph: {
      int64_t e = unitEnd(s, pos, limit, unit);
      pos = e < 0 ? limit : e;
      break;
    }
    default:
      break;
  }
  while (pos < limit && isContinuationByte(at(pos))) pos++;
  return pos;
}

std::pair<int64_t, bool> revealState::step(const ui::Context& ctx, std::string_view source, bool streaming,
                                           const Reveal* r) {
  return stepAt(ui::Now(ctx), source, streaming, r);
}

std::pair<int64_t, bool> revealState::stepAt(ui::Time now, std::string_view source, bool streaming, const Reveal* r) {
  Reveal settings = r != nullptr ? *r : Reveal{};
  const int64_t n = static_cast<int64_t>(source.size());
  // A source that grew at its end (a streamed reply) is taken on by its new bytes alone.
  const size_t had = src.size();
  const bool grown = source.size() >= had && source.compare(0, had, src) == 0;
  const bool reset =
      n < shown || (!grown && source.compare(0, static_cast<size_t>(shown), src, 0, static_cast<size_t>(shown)) != 0);
  const bool mid = revealing && shown < static_cast<int64_t>(had) && !reset;
  grew = grown;
  if (grown)
    src.append(source.substr(had));
  else
    src.assign(source);

  // Finished text, text that replaced another, and no reveal at all: everything at once.
  if ((!streaming && !mid) || settings.Unit == RevealNone || reset) {
    shown = n;
    last = now;
    revealing = streaming;
    more = false;
    return {n, false};
  }
  revealing = true;

  // Units from sentences up are revealed only when complete while the text streams.
  int64_t target = n;
  if (streaming && settings.Unit >= RevealSentence) {
    target = shown;
    for (int64_t e = unitEnd(source, target, n, settings.Unit); e >= 0; e = unitEnd(source, target, n, settings.Unit))
      target = e;
  }
  if (shown >= target) {
    last = now;
    more = false;
    return {shown, false};
  }

  ui::Duration interval = now - last;
  // A clock that went back (a window whose clock was replaced) counts as a pause: a negative
  // interval would take from the carry and hold the reveal where it stands for good.
  if (last == ui::Time{} || interval > kLongPause || interval < ui::Duration(0)) interval = kFrame;
  last = now;

  ui::Duration catchUp = settings.CatchUp < ui::Duration(1) ? kCatchUp : settings.CatchUp;
  double seconds = std::chrono::duration<double>(catchUp).count();
  double rate = std::max(kMinRate, static_cast<double>(target - shown) / seconds);
  double advance = rate * std::chrono::duration<double>(interval).count() + carry;
  carry = advance;
  double whole = std::trunc(advance);
  if (whole < 1) {
    more = true;
    return {shown, true};
  }
  carry = advance - whole;
  int64_t g = whole >= static_cast<double>(n) ? n : static_cast<int64_t>(whole);
  int64_t end = snap(source, std::min(shown + g, target), target, settings.Unit);
  if (end > shown) {
    marks.push_back(revealMark{shown, now});
    shown = end;
  }
  more = shown < n;
  return {shown, more};
}

fadeFn revealState::fader(const ui::Context& ctx, const Reveal* r) {
  return fadeAt(ui::Now(ctx), ui::ContextPreferences(ctx).ReduceMotion, r);
}

fadeFn revealState::fadeAt(ui::Time now, bool reduceMotion, const Reveal* r) {
  ui::Duration setting = r != nullptr ? r->Fade : ui::Duration(0);
  ui::Duration time = setting == ui::Duration(0) ? kFade : setting;
  size_t old = 0;
  // A mark from after now (the clock went back) is over too: it would never age, and its text
  // would stay transparent.
  while (old < marks.size() && (setting < ui::Duration(0) || now - marks[old].t >= time || marks[old].t > now)) old++;
  marks.erase(marks.begin(), marks.begin() + static_cast<std::ptrdiff_t>(old));
  if (marks.empty() || setting < ui::Duration(0) || reduceMotion) {
    marks.clear();
    return fadeFn{};
  }
  fade = time;
  return fadeFn{&marks, now, time};
}

float fadeFn::operator()(int64_t offset) const {
  if (marks == nullptr || marks->empty() || offset < marks->front().at) return 1;
  // The last mark at or before the offset.
  auto it = std::upper_bound(marks->begin(), marks->end(), offset,
                             [](int64_t o, const revealMark& m) { return o < m.at; });
  const revealMark& m = *(it - 1);
  float t = static_cast<float>(std::chrono::duration<double>(now - m.t).count() /
                               std::chrono::duration<double>(fade).count());
  t = std::clamp(t, 0.0f, 1.0f);
  float o = std::trunc(ui::EaseOut(t) * 16) / 16;
  return std::min(o, 1.0f);
}

}  // namespace kivo::markdown
