// The messages of one conversation as a virtualised list: one centred row of bounded width per
// message, with the per-message flags each message needs, the glide with which the list
// follows its end, and a pause of that following whenever the user opens or closes a
// disclosure inside a message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "internal/components/message.h"
#include "internal/domain/conversation.h"
#include "kivo/ui/api.h"
#include "kivo/ui/list.h"
#include "kivo/ui/scroll.h"

namespace murlo::components {

struct MessageListProps {
  float ContentWidth = 0;
  const domain::Conversation* Chat = nullptr;  // none builds nothing
  kivo::ui::ScrollState* Scroll = nullptr;
  kivo::ui::ListState* List = nullptr;
  std::string Busy;  // "chat", "setup", "unload", "benchmark" or empty
  bool Ready = false;  // the composer is ready and not editing: retry is allowed
  std::string GeneratingChat;
  MessageActivity Activity;  // belongs to message Activity.Index of Activity.ChatID
  bool ShowStats = false;
  float BottomInset = 0;  // the height the composer covers
  std::function<void(int64_t)> OnEdit;
  std::function<void(int64_t)> OnRetry;
};

void MessageList(const kivo::ui::Context& ctx, const kivo::ui::Theme& theme, const MessageListProps* props);

}  // namespace murlo::components
