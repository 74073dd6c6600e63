// The main pane while a conversation is open: the message list fills it and the composer
// floats over its bottom edge. The list runs on underneath the composer and is padded at the
// bottom by exactly the height the composer covers, which the pane measures after every paint
// of the composer. While the list is away from its end, a round button above the composer
// scrolls it back down. A conversation without messages shows the composer alone, centred.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/components/composer.h"
#include "internal/components/message.h"
#include "internal/domain/conversation.h"
#include "kivo/ui/api.h"

namespace kivo::ui {
struct ListState;
struct ScrollState;
}  // namespace kivo::ui

namespace murlo::components {

struct ChatAreaProps {
  float ContentWidth = 0;  // the window width less the sidebar; also the composer's MaxWidth
  const domain::Conversation* Chat = nullptr;  // none, or no messages: an empty chat
  kivo::ui::ScrollState* Scroll = nullptr;     // none: the pane keeps its own
  kivo::ui::ListState* List = nullptr;         // none: the pane keeps its own
  std::function<void()> OnScrollBottom;        // after the scroll-to-bottom button started scrolling
  std::string GeneratingChat;
  MessageActivity Activity;
  bool ShowStats = false;
  ComposerProps Composer;
  std::function<void(int64_t)> OnEdit;
  std::function<void(int64_t)> OnRetry;
};

// The height by which a composer of the given height covers the list: its height less its
// bottom padding and 6, never negative.
float composerOverlap(float height, float bottom_inset_reduction);

void ChatArea(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, ChatAreaProps props);

}  // namespace murlo::components
