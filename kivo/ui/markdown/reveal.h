// The streaming reveal: what part of a growing reply the view shows each frame, and the fade
// of text that has just appeared. The shown end grows towards what has arrived at a rate that
// works off the backlog within CatchUp (never below 240 bytes a second), snaps to whole units,
// and every step that shows more text leaves a mark whose text fades in over Fade.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/ui/api.h"
#include "kivo/ui/motion.h"

namespace kivo::markdown {

// What the shown end snaps to.
enum RevealUnit : uint8_t {
  RevealWord = 0,       // the end of the word and the spaces and newlines after it
  RevealCharacter = 1,  // the next character boundary
  RevealSentence = 2,   // whole sentences only, while streaming
  RevealLine = 3,       // whole lines only, while streaming
  RevealParagraph = 4,  // whole paragraphs only, while streaming
  RevealNone = 5,       // everything at once, nothing fades
};

struct Reveal {
  RevealUnit Unit = RevealWord;
  ui::Duration CatchUp{0};  // below 1 ns: 250 ms
  ui::Duration Fade{0};     // 0: 300 ms; negative: no fading
};

// One step that showed more text: the text from `at` on appeared at time t.
struct revealMark {
  int64_t at = 0;
  ui::Time t{};
};

// The fade of one frame: the opacity of the text at a source byte offset. A default value
// means that nothing fades.
struct fadeFn {
  const std::vector<revealMark>* marks = nullptr;
  ui::Time now{};
  ui::Duration fade{0};

  explicit operator bool() const { return marks != nullptr; }
  float operator()(int64_t offset) const;
};

struct revealState {
  bool revealing = false;  // a reveal runs or the text streams
  std::string src;         // the source of the last step
  int64_t shown = 0;       // bytes of src shown
  double carry = 0;        // fraction of a byte carried to the next frame
  ui::Time last{};         // frame time of the last step
  std::vector<revealMark> marks;
  ui::Duration fade{0};    // the fade time of the last fader
  bool more = false;       // the last step left text to reveal
  bool grew = false;       // the last step's source began with the one of the step before

  // The bytes of source to show this frame and whether more remains.
  std::pair<int64_t, bool> step(const ui::Context& ctx, std::string_view source, bool streaming, const Reveal* r);
  std::pair<int64_t, bool> stepAt(ui::Time now, std::string_view source, bool streaming, const Reveal* r);
  // The fade of this frame, or none.
  fadeFn fader(const ui::Context& ctx, const Reveal* r);
  fadeFn fadeAt(ui::Time now, bool reduceMotion, const Reveal* r);
  // The view must ask for another frame.
  bool fading() const { return more || !marks.empty(); }
};

// The shown end moved forward from pos (not past limit) to the next unit boundary.
int64_t snap(std::string_view src, int64_t pos, int64_t limit, RevealUnit unit);
// The end of the first sentence, line or paragraph that ends after pos and within limit; -1
// when none does (always for the other units).
int64_t unitEnd(std::string_view src, int64_t pos, int64_t limit, RevealUnit unit);

}  // namespace kivo::markdown
