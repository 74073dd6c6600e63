// One measured case of the long-reply benchmark, run in a process of its own so that its peak
// resident size is its own. The benchmark (reply_bench.cpp) runs this program as built from
// the current tree and as built from the anchor's, on the same data folders.
//
//   reply_probe make DIR KIND BYTES [MESSAGES]
//       writes a data folder whose active chat holds one question and a reply of about BYTES
//       bytes of KIND: "mixed" (a long answer: prose, lists, a 500-line code file, a big table
//       and a pasted log), "plain" (a pasted log: lines without blank lines between them, which
//       Markdown reads as one paragraph), "scripts" (one paragraph of mixed scripts with links:
//       Hebrew, Arabic, CJK, Thai, emoji and flags among Latin words, numbers, brackets, quotes,
//       links, autolinks and bare URLs) or "chat" (MESSAGES short Markdown messages instead).
//   reply_probe scroll DIR STEPS
//       opens the data folder's chat at the window's size, settles it, then scrolls it one
//       wheel step at a time (up into the reply, and back) and prints one line per step: the
//       frame's CPU milliseconds and the text layouts it made. The last line is "first CPU_MS PEAK_KB": the first frame's
//       CPU time and the process's peak resident size.
//   reply_probe shot MURLO DIR PNG
//       runs MURLO -data DIR -snapshot PNG and prints "CPU_MS WALL_MS PEAK_KB" of that run: the
//       probe's only child, so that the children's figures of the probe are the program's own.
//
// Only the controller's public surface and the framework's headless tester are used, so that
// the same source builds against the anchor.
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/os/process.h"
#include "internal/app/desktop.h"
#include "internal/domain/conversation.h"
#include "internal/storage/defaults.h"
#include "internal/storage/store.h"
#include "kivo/ui/headless.h"
#include "kivo/ui/runtime.h"

namespace {

namespace ui = kivo::ui;

double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A small deterministic generator: the same text on every machine.
struct words {
  uint64_t s = 0x9e3779b97f4a7c15ull;
  uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::string word() {
    static const char* const list[] = {
        "the",     "data",   "reader",   "buffer", "stream",  "memory", "value",   "request", "server", "answer",
        "input",   "output", "function", "return", "because", "which",  "between", "faster",  "small",  "large",
        "without", "every",  "change",   "model",  "context", "token",  "result",  "simple",  "before", "after"};
    return list[next() % 30];
  }
  std::string sentence(int n) {
    std::string out;
    for (int i = 0; i < n; i++) {
      std::string w = word();
      if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      out += w;
      out += i + 1 < n ? " " : ". ";
    }
    return out;
  }
};

// A long answer, section by section until it has `bytes`: prose with emphasis and code, a
// list, a 500-line code file, a big table and a pasted log.
std::string mixedReply(size_t bytes) {
  words w;
  std::string out;
  for (int section = 1; out.size() < bytes; section++) {
    out += "## Part " + std::to_string(section) + "\n\n";
    for (int p = 0; p < 3; p++) out += w.sentence(12) + "It uses **" + w.word() + "** and `" + w.word() + "()`. " + w.sentence(20) + "\n\n";
    for (int i = 0; i < 6; i++) out += "- " + w.sentence(8 + static_cast<int>(w.next() % 10)) + "\n";
    out += "\n";
    switch (section % 3) {
      case 1:
        out += "```cpp\n";
        for (int i = 0; i < 500; i++)
          out += "  int " + w.word() + std::to_string(i) + " = " + w.word() + "(" + std::to_string(i * 7) + ");  // " + w.word() + "\n";
        out += "```\n\n";
        break;
      case 2:
        out += "| name | kind | size | note |\n|---|---|--:|---|\n";
        for (int i = 0; i < 150; i++)
          out += "| " + w.word() + " | " + w.word() + " | " + std::to_string(w.next() % 100000) + " | " + w.sentence(4) + "|\n";
        out += "\n";
        break;
      default:
        out += "```\n";
        for (int i = 0; i < 300; i++)
          out += "2025-03-04 05:06:" + std::to_string(10 + i % 50) + " INFO " + w.word() + ": " + w.sentence(6) + "\n";
        out += "```\n\n";
        break;
    }
  }
  return out;
}

// A pasted log: lines with no blank line between them.
std::string plainReply(size_t bytes) {
  words w;
  std::string out;
  for (int i = 0; out.size() < bytes; i++)
    out += "2025-03-04 05:06:" + std::to_string(10 + i % 50) + " worker " + std::to_string(i % 8) + " " + w.sentence(10) + "\n";
  return out;
}

// One paragraph of many scripts and links: no blank line, so Markdown reads it as one.
std::string scriptsReply(size_t bytes) {
  words w;
  static const char* const pieces[] = {
      "שלום עולם", "הספרייה הזאת", "مرحبا بالعالم", "النص العربي", "你好世界", "数据流和缓冲区", "こんにちは",
      "한국어 문장", "สวัสดีชาวโลก", "ภาษาไทยยาว", "😀", "👩‍💻", "🇩🇪🇯🇵", "🏳️‍🌈", "«quoted»", "“curly”",
      "(brackets [nested])", "{braces}", "12,345.67", "٣٤٥", "−42%", "Ελληνικά", "Русский текст"};
  std::string out;
  for (int i = 0; out.size() < bytes; i++) {
    out += w.sentence(3 + static_cast<int>(w.next() % 5));
    out += pieces[w.next() % 23];
    out += ' ';
    out += pieces[w.next() % 23];
    out += ' ';
    switch (w.next() % 12) {  // a link in about one piece of three
      case 0:
        out += "[" + w.word() + " " + pieces[w.next() % 23] + "](https://example.com/" + w.word() + "/" + std::to_string(i) + ") ";
        break;
      case 1:
        out += "<https://example.org/" + w.word() + "?q=" + std::to_string(i) + "> ";
        break;
      case 2:
        out += "https://www.example.net/" + w.word() + "/" + w.word() + "-" + std::to_string(i) + " ";
        break;
      case 3:
        out += "see [" + std::string(pieces[w.next() % 23]) + "](https://example.com/x" + std::to_string(i) + "), ";
        break;
      default:
        out += "«" + w.word() + "» (" + std::to_string(w.next() % 100000) + ") ";
        break;
    }
  }
  return out;
}

int make(const std::string& dir, const std::string& kind, size_t bytes, size_t messages) {
  murlo::domain::SavedState s;
  s.Settings = murlo::storage::DefaultSettings();
  murlo::domain::Conversation c = murlo::domain::NewConversation("");
  c.Title = "Long reply";
  auto add = [&](const std::string& role, std::string content) {
    murlo::domain::Message m;
    m.Role = role;
    m.Content = std::move(content);
    c.Messages.push_back(std::move(m));
  };
  if (kind == "chat") {
    words w;
    for (size_t i = 0; i < messages; i++) {
      if (i % 2 == 0) {
        add("user", "Question number " + std::to_string(i) + "?");
      } else {
        add("assistant", "## Step " + std::to_string(i) + "\n\n" + w.sentence(14) + "with `inline code` and a [link](https://example.com).\n\n- " +
                             w.sentence(6) + "\n- " + w.sentence(9) + "\n\n```python\nfor i in range(10):\n    print(i)\n```\n\n| name | value |\n|---|--:|\n| alpha | 1 |\n| beta | 2 |\n");
      }
    }
  } else {
    add("user", "Please write it all out.");
    add("assistant", kind == "plain" ? plainReply(bytes) : kind == "scripts" ? scriptsReply(bytes) : mixedReply(bytes));
  }
  s.Settings.ActiveChat = c.ID;
  s.Chats.push_back(std::move(c));
  base::Status saved = murlo::storage::Store{dir}.Save(s);
  if (!saved.Ok()) {
    std::fprintf(stderr, "save: %s\n", saved.Err().Text().c_str());
    return 1;
  }
  return 0;
}

int scroll(const std::string& dir, int steps) {
  base::Result<std::unique_ptr<murlo::app::desktop>> made = murlo::app::newDesktop(dir);
  if (!made.Ok()) {
    std::fprintf(stderr, "open: %s\n", made.Err().Text().c_str());
    return 1;
  }
  std::unique_ptr<murlo::app::desktop> d = std::move(*made);
  const double start = cpuMs();
  ui::Tester t([&](const ui::Context& ctx) { d->view(ctx); }, murlo::app::kWindowWidth, murlo::app::kWindowHeight);
  const double first = cpuMs() - start;
  t.settle();
  for (int i = 0; i < steps; i++) {
    // Up into the reply for the first half, back down for the second.
    ui::surfaceEvent e;
    e.Kind = ui::evWheel;
    e.X = 700;
    e.Y = 400;
    e.DY = i < steps / 2 ? 120 : -120;
    e.Precise = true;
    t.rt().event(e);
    const double c0 = cpuMs();
    const uint64_t made = t.rt().text->LayoutsMade();
    t.Frame();
    std::printf("%.3f %lu\n", cpuMs() - c0, static_cast<unsigned long>(t.rt().text->LayoutsMade() - made));
  }
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  std::printf("first %.3f %ld\n", first, use.ru_maxrss);
  d->shutdown();
  return 0;
}

int shot(const std::string& murlo, const std::string& dir, const std::string& png) {
  base::os::Command cmd;
  cmd.Args = {murlo, "-data", dir, "-snapshot", png};
  const auto start = std::chrono::steady_clock::now();
  base::Result<base::os::Process> p = base::os::Process::Start(cmd);
  if (!p.Ok()) {
    std::fprintf(stderr, "start: %s\n", p.Err().Text().c_str());
    return 1;
  }
  if (base::Status s = p->Wait(); !s.Ok()) {
    std::fprintf(stderr, "murlo: %s\n", s.Err().Text().c_str());
    return 1;
  }
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3 +
                     static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
  std::printf("%.3f %.3f %ld\n", cpu, wall, use.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc >= 5)
    return make(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10), argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 0);
  if (mode == "scroll" && argc >= 4) return scroll(argv[2], std::atoi(argv[3]));
  if (mode == "shot" && argc >= 5) return shot(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: reply_probe make DIR KIND BYTES [MESSAGES] | scroll DIR STEPS | shot MURLO DIR PNG\n");
  return 2;
}
