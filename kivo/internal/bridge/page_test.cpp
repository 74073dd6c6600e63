/*
 * Drives a PageBridge with page messages and checks what comes back, using a fake window that
 * records scripts and actions. A test sends text behind the bridge's secret; control messages take
 * effect during the send, while calls run on tasks of their own and queue their replies and
 * channel values. Queued messages go out when the posted work is drained or the document reports
 * ready, so a call test waits for the tasks, drains, then parses the recorded scripts. The service
 * behind the calls is bound once per process and shared by the tests. The last tests check binding
 * alone, without a bridge.
 */
#include "kivo/internal/bridge/page.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "kivo/internal/bridge/service.h"
#include "kivo/internal/bridge/tasks.h"

namespace kivo::bridge {
namespace {

using base::json::Value;

// A window as the bridge sees it: a main-thread queue that the test drains, and a record of
// every script and action.
class FakeHost : public Host {
 public:
  int64_t id() override { return 3; }
  bool showsContent() override { return content; }
  // Calls post from their tasks while the test thread drains, so the queue needs the lock. It
  // always accepts, as a loop that is still running would.
  bool post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu);
    queue.push_back(std::move(fn));
    return true;
  }
  // Takes no lock, unlike post: eval is a main-thread method, and here the test's thread plays
  // that part.
  bool eval(std::string_view script) override {
    scripts.emplace_back(script);
    return true;
  }
  void startDrag() override { actions.push_back("drag"); }
  void titleBarDoubleClicked() override { actions.push_back("dblclick"); }
  std::vector<std::string> droppedFiles() override { return dropped; }
  void filesDropped(std::vector<std::string> paths, int64_t x, int64_t y) override {
    actions.push_back(fmt::format("drop {} {} {}", paths.size(), x, y));
  }
  void escape() override { actions.push_back("escape"); }
  std::optional<TitleBarMetrics> hiddenTitleBar() override { return titleBar; }
  std::optional<Locale> pageLocale() override { return Locale{"fr", "ltr"}; }
  void fireDOMReady() override { actions.push_back("dom-ready"); }
  void fireReadyToShow() override { actions.push_back("ready-to-show"); }

  // Runs what was posted, as the main loop would.
  void drain() {
    // Each round takes the whole queue and runs it with the lock released, because a function may
    // post again and the mutex is not recursive. Work posted meanwhile is picked up by the next
    // round, so drain returns only after finding the queue empty.
    for (;;) {
      std::vector<std::function<void()>> batch;
      {
        std::lock_guard<std::mutex> lock(mu);
        batch.swap(queue);
      }
      if (batch.empty()) return;
      for (auto& fn : batch) fn();
    }
  }
  size_t posted() {
    std::lock_guard<std::mutex> lock(mu);
    return queue.size();
  }

  // Every message delivered so far, in order.
  std::vector<Value> delivered() const {
    // Rebuilds the list from all recorded scripts on each call, so a message keeps its index
    // between calls as long as scripts is not cleared.
    std::vector<Value> out;
    for (const auto& s : scripts) {
      const std::string open = "__kivo.receive(";
      EXPECT_EQ(s.substr(0, open.size()), open);
      // Cuts off the opening text and the closing parenthesis, which leaves the JSON array: a
      // script holding [{"n":1},{"n":2}] adds two messages to the result.
      auto v = Value::Parse(std::string_view(s).substr(open.size(), s.size() - open.size() - 1));
      EXPECT_TRUE(v.Ok()) << s;
      for (const auto& m : v->AsArray()) out.push_back(m);
    }
    return out;
  }

  bool content = false;
  std::optional<TitleBarMetrics> titleBar;
  std::vector<std::string> dropped;
  std::vector<std::string> scripts;
  std::vector<std::string> actions;
  std::mutex mu;
  std::vector<std::function<void()>> queue;
};

class PageBridgeTest : public testing::Test {
 protected:
  PageBridgeTest() : host(std::make_shared<FakeHost>()) {
    // The bridge keeps only a weak pointer to its window, so the fixture's own pointer is what
    // keeps the host alive. A new bridge starts untrusted with no page, hence the trusted
    // navigation before any test body runs.
    page = std::make_shared<PageBridge>(host, newSecret());
    page->navigationCommitted(true, nullptr);
  }
  ~PageBridgeTest() override {
    // Closing the page cancels its context, which ends calls still waiting on it. Waiting for the
    // tasks first could hang on such a call.
    page->closePage();
    waitTasks();
  }
  void Send(std::string_view json) { page->handleMessage(page->secret() + std::string(json)); }
  // Writes "t" first and without spaces, the only form isCall accepts. The arguments are pasted in
  // as they stand, so args must be a JSON array; the doubled braces are fmt's escape for single
  // ones.
  void Call(int64_t id, std::string_view method, std::string_view args, std::string_view key = "pk") {
    Send(fmt::format(R"({{"t":"call","id":{},"k":"{}","m":"{}","a":{}}})", id, key, method, args));
  }
  // Waits for the calls, then runs the main thread's work.
  std::vector<Value> Settle() {
    // The tasks must finish before the drain, or replies posted later would be missed. This does
    // not suit a call that needs an answer from the page to go on, such as a stream past its
    // limit: waitTasks would not return.
    waitTasks();
    host->drain();
    return host->delivered();
  }
  void Event(std::string_view name, int64_t n) {
    page->sendEvent(name, [n](std::string* out) { return AppendJSON(n, out); });
  }

  std::shared_ptr<FakeHost> host;
  std::shared_ptr<PageBridge> page;
};

// Marshal prints members in sorted order, so the expected texts in these tests are alphabetical
// and not in the order the encoder writes them.
std::vector<std::string> Texts(const std::vector<Value>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(*m.Marshal(false));
  return out;
}

TEST_F(PageBridgeTest, OnlyMessagesWithTheSecretCount) {
  PageBridge other(host, newSecret());
  const std::string ready = R"({"t":"dom-ready"})";
  // Three refusals: no secret at all, the secret of another bridge on the same window, and a text
  // shorter than the secret, which must not be read past its end.
  page->handleMessage(ready);
  page->handleMessage(other.secret() + ready);
  page->handleMessage(page->secret().substr(0, 10));
  EXPECT_TRUE(host->actions.empty());
  page->handleMessage(page->secret() + ready);
  EXPECT_EQ(host->actions, (std::vector<std::string>{"dom-ready", "ready-to-show"}));
}

TEST_F(PageBridgeTest, ControlMessages) {
  Send(R"({"t":"drag"})");
  Send(R"({"t":"dblclick","x":1})");
  Send(R"({"t":"escape"})");
  Send(R"({"t":"drop","x":10.9,"y":-3.7})");  // no files attached: nothing
  host->dropped = {"C:\\a.txt", "C:\\b.txt"};
  Send(R"({"t":"drop","x":10.9,"y":-3.7})");
  Send(R"({"t":"unknown"})");
  Send(R"({"t":"drag",)");
  Send(R"({"t":"call",)");                      // exactly the call prefix: a broken control message
  Send(R"({"t": "call","id":1,"k":"k","m":"x.Y","a":[]})");  // not the call form
  // Drop coordinates lose their fraction toward zero: 10.9 becomes 10 and -3.7 becomes -3, where
  // rounding down would give -4. The unknown and broken messages leave no action.
  EXPECT_EQ(host->actions, (std::vector<std::string>{"drag", "dblclick", "escape", "drop 2 10 -3"}));
  // An empty result also shows that neither of the two near-calls above was answered as a call.
  EXPECT_TRUE(Settle().empty());
}

TEST_F(PageBridgeTest, QueuedMessagesGoOutInOneScript) {
  page->enqueue(false, message{R"({"n":1})", "", ""});
  page->enqueue(false, message{R"({"n":)", "2", "}"});
  page->enqueue(false, message{R"({"n":3})", "", ""});
  // Only the first message posts a flush; the later ones join the outbox that this flush will
  // empty. The second message also checks that head, value and tail are joined without gaps.
  EXPECT_EQ(host->posted(), 1u);
  host->drain();
  EXPECT_EQ(host->scripts, (std::vector<std::string>{R"(__kivo.receive([{"n":1},{"n":2},{"n":3}]))"}));
  host->content = true;  // a window with native content queues nothing
  page->enqueue(false, message{"{}", "", ""});
  EXPECT_EQ(host->posted(), 0u);
}

TEST_F(PageBridgeTest, HeldEventsWaitForTheDocument) {
  // One event more than kMaxHeld, so the first must give way.
  for (int64_t i = 1; i <= 1025; ++i) Event("tick", i);
  page->enqueue(false, message{R"({"reply":1})", "", ""});
  host->drain();
  // The reply was enqueued with hold false, so it does not wait for the document as the events do.
  ASSERT_EQ(host->delivered().size(), 1u);  // the reply went at once
  // The page gets these divided by the zoom: 40 / 1.25 = 32 for the height and 138 / 1.25 = 110.4
  // for the right inset.
  host->titleBar = Host::TitleBarMetrics{40, 0, 138, 1.25};
  Send(R"({"t":"dom-ready"})");
  auto got = host->delivered();
  // The reply, the 1024 events still held, then the title bar and the locale. With the reply at
  // index 0, event n sits at index n - 1, so index 1 holds event 2. Nothing is drained after
  // dom-ready: handling that message delivers them itself.
  ASSERT_EQ(got.size(), 1u + 1024 + 2);
  EXPECT_EQ(got[1].Find("p")->AsInt(), 2);  // the oldest was dropped
  EXPECT_EQ(got[1024].Find("p")->AsInt(), 1025);
  EXPECT_EQ(*got[1025].Marshal(false),
            R"({"n":"kivo:title-bar","p":{"height":32,"left":0,"right":110.4},"t":"event"})");
  EXPECT_EQ(*got[1026].Marshal(false), R"({"n":"kivo:locale","p":{"dir":"ltr","locale":"fr"},"t":"event"})");
}

TEST_F(PageBridgeTest, ANewPageGetsEventsAfterItsOwnDocumentIsReady) {
  Send(R"({"t":"dom-ready"})");
  host->drain();
  // Forgets what the first document received, so the indexes below count from the second
  // navigation.
  host->scripts.clear();
  page->navigationCommitted(true, nullptr);
  page->enqueue(false, message{R"({"reply":1})", "", ""});  // waits in the outbox, not flushed yet
  Event("later", 7);
  EXPECT_EQ(host->scripts.size(), 0u);
  Send(R"({"t":"dom-ready"})");
  auto got = Texts(host->delivered());
  ASSERT_GE(got.size(), 2u);
  // The outbox goes out ahead of the held events, so the reply keeps its place before an event
  // sent after it.
  EXPECT_EQ(got[0], R"({"reply":1})");
  EXPECT_EQ(got[1], R"({"n":"later","p":7,"t":"event"})");
  // Ready-to-show fired once, at the first document only.
  EXPECT_EQ(std::count(host->actions.begin(), host->actions.end(), "ready-to-show"), 1);
  EXPECT_EQ(std::count(host->actions.begin(), host->actions.end(), "dom-ready"), 2);
}

// ---- Calls ----

std::atomic<int> ran{0};

// Each test that makes calls runs this itself, so it can run alone. The static makes the binding
// happen once, since a second Bind under the same name is refused.
void BindTestService() {
  static const bool bound = [] {
    auto st = Bind("calls", {
        Fn("Echo", [](const base::Context&, std::string s) { return s; }),
        Fn("Add", [](int64_t a, int64_t b) -> int64_t { return a + b; }),
        Fn("Count", [] { ++ran; }),
        Fn("Fail", []() -> base::Result<int64_t> { return base::Error("no luck"); }),
        Fn("Check", []() -> base::Status { return base::Error("bad check"); }),
        Fn("Panic", []() -> int64_t { throw std::runtime_error("boom"); }),
        Fn("Sum", [](Rest<double> xs) {
          double sum = 0;
          for (double x : xs) sum += x;
          return sum;
        }),
        Fn("Stream", [](Channel<int64_t> ch, int64_t n) -> base::Status {
          // A failed Send leaves the loop at once, and its error becomes the call's reply.
          for (int64_t i = 1; i <= n; ++i) BASE_TRY(ch.Send(i));
          return {};
        }),
        Fn("Wait", [](const CallContext& call, Channel<int64_t> ch) -> base::Status {
          (void)call;
          std::mutex mu;
          std::condition_variable cv;
          std::unique_lock<std::mutex> lock(mu);
          // The condition is never true and nothing signals cv, so the wait can end only with the
          // channel's context. Its error is returned and becomes the reply "context canceled".
          return base::WaitUntil(ch.Context(), lock, cv, [] { return false; });
        }),
        Fn("Caller", [](const CallContext& call) { return *call.Caller<std::string>(); }),
    });
    EXPECT_TRUE(st.Ok()) << st.Err().Text();
    return true;
  }();
  (void)bound;
}

TEST_F(PageBridgeTest, CallsAndReplies) {
  BindTestService();
  struct Case {
    const char* method;
    const char* args;
    const char* reply;
  };
  // Each reply lists only the members after the key. Missing arguments take the zero value, extra
  // ones are ignored, and errors count arguments from 1. A channel argument must be a positive id:
  // an absent one, 0 and -4 are all refused.
  const Case cases[] = {
      {"calls.Echo", "[]", R"("ok":true,"v":"")"},
      {"calls.Echo", R"(["hi","ignored"])", R"("ok":true,"v":"hi")"},
      {"calls.Add", "[2,40]", R"("ok":true,"v":42)"},
      {"calls.Add", R"([2,"x"])",
       R"("ok":false,"e":"invalid argument 2: json: cannot unmarshal string into Go value of type int")"},
      {"calls.Count", "[]", R"("ok":true,"v":null)"},
      {"calls.Fail", "[]", R"("ok":false,"e":"no luck")"},
      {"calls.Check", "[]", R"("ok":false,"e":"bad check")"},
      {"calls.Panic", "[]", R"("ok":false,"e":"panic: boom")"},
      {"calls.Sum", "[]", R"("ok":true,"v":0)"},
      {"calls.Sum", "[1,2.5]", R"("ok":true,"v":3.5)"},
      {"calls.Sum", "[1,true]", R"("ok":false,"e":"invalid argument 2: json: cannot unmarshal bool into Go value of type float64")"},
      {"calls.echo", "[]", R"("ok":false,"e":"method calls.echo is not bound")"},
      {"plugin:glass.Blur", "[]",
       R"("ok":false,"e":"the glass plugin is not used: call kivo.Use with it before App.Run")"},
      {"calls.Stream", "[]", R"("ok":false,"e":"invalid argument 1: not a Channel")"},
      {"calls.Stream", "[0,1]", R"("ok":false,"e":"invalid argument 1: not a Channel")"},
      {"calls.Stream", "[-4,1]", R"("ok":false,"e":"invalid argument 1: not a Channel")"},
  };
  base::LogCapture log;
  // The counter lives as long as the process and other tests bind the same service, so only the
  // difference means anything.
  int before = ran.load();
  int64_t id = 0;
  for (const auto& c : cases) Call(++id, c.method, c.args);
  auto got = Settle();
  ASSERT_EQ(got.size(), std::size(cases));
  for (const auto& m : got) {
    int64_t n = m.Find("id")->AsInt();
    // Calls run on separate tasks and may finish in any order. Ids were given from 1 upward, so
    // the reply with id 3 belongs to cases[2].
    const Case& c = cases[n - 1];
    std::string text = *m.Marshal(false);
    // Members are printed sorted here; compare the reply's own members.
    Value want = *Value::Parse(fmt::format(R"({{"t":"reply","id":{},"k":"pk",{}}})", n, c.reply));
    EXPECT_EQ(m, want) << c.method << " " << c.args << ": " << text;
  }
  EXPECT_EQ(ran.load(), before + 1);
  EXPECT_THAT(log.Text(), testing::HasSubstr("kivo: panic in calls.Panic: boom"));
}

TEST_F(PageBridgeTest, UntrustedPagesAndMalformedCalls) {
  BindTestService();
  // Replaces the trusted page that the fixture committed.
  page->navigationCommitted(false, nullptr);
  int before = ran.load();
  Call(1, "calls.Count", "[]");
  base::LogCapture log;
  // Still has the call prefix, so it is taken as a call, but the id is a string and decodeCall
  // fails. Without an id there is nothing to address a reply to, so the failure only reaches the
  // log.
  Send(R"({"t":"call","id":"two","k":"pk","m":"calls.Count","a":[]})");
  auto got = Settle();
  EXPECT_EQ(ran.load(), before);
  ASSERT_EQ(got.size(), 1u);  // the malformed call gets no reply
  EXPECT_FALSE(got[0].Find("ok")->AsBool());
  EXPECT_THAT(got[0].Find("e")->AsString(), testing::HasSubstr("PageOptions.TrustedOrigins"));
  EXPECT_THAT(log.Text(), testing::HasSubstr("kivo: malformed call from window 3: "));
}

TEST_F(PageBridgeTest, CallsSeeTheirCaller) {
  BindTestService();
  // The caller travels as a void pointer and Caller casts it back unchecked, so the type asked for
  // in the bound function must be the one stored here, std::string.
  page->navigationCommitted(true, std::make_shared<std::string>("window 9"));
  Call(1, "calls.Caller", "[]");
  auto got = Settle();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Find("v")->AsString(), "window 9");
}

TEST_F(PageBridgeTest, ChannelValuesThenEndThenReply) {
  BindTestService();
  // Channel id 5, three values. The end marker follows the last value and the reply comes last, so
  // the page has the whole stream before it learns that the call is done.
  Call(1, "calls.Stream", "[5,3]");
  auto got = Texts(Settle());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"c":5,"k":"pk","p":1,"t":"chan"})",
                     R"({"c":5,"k":"pk","p":2,"t":"chan"})",
                     R"({"c":5,"k":"pk","p":3,"t":"chan"})",
                     R"({"c":5,"end":true,"k":"pk","t":"chan"})",
                     R"({"id":1,"k":"pk","ok":true,"t":"reply","v":null})",
                 }));
}

TEST_F(PageBridgeTest, FlowControlWaitsForAcknowledgements) {
  BindTestService();
  Call(1, "calls.Stream", "[2,100]");
  std::vector<int64_t> values, asks;
  bool replied = false;
  // Number of delivered messages already looked at; delivered returns the full list each time.
  size_t seen = 0;
  // The sender stops after 64 unacknowledged values; acknowledging what asks for it lets it
  // finish. A sender that never finishes is a hang, which the test runner's time-out reports.
  while (!replied) {
    // Settle cannot be used here: the sender blocks until it is acknowledged, so draining and
    // answering must go on while the call runs.
    host->drain();
    auto got = host->delivered();
    for (; seen < got.size(); ++seen) {
      const Value& m = got[seen];
      if (m.Find("t")->AsString() == "reply") {
        replied = true;
        continue;
      }
      // The end marker carries no payload and must not count as a value.
      if (!m.Find("p")) continue;
      values.push_back(m.Find("p")->AsInt());
      if (m.Find("a")) {
        asks.push_back(static_cast<int64_t>(values.size()));
        // The acknowledgement states the total received so far, not the number since the last one:
        // 32, then 64, then 96.
        Send(fmt::format(R"({{"t":"chan-ack","c":2,"k":"pk","n":{}}})", values.size()));
      }
    }
    std::this_thread::yield();
  }
  ASSERT_TRUE(replied);
  ASSERT_EQ(values.size(), 100u);
  for (int64_t i = 0; i < 100; ++i) ASSERT_EQ(values[i], i + 1);
  // Every 32nd value asks, half of the 64 allowed, so the sender can go on while an answer is
  // under way. The last four values ask for nothing.
  EXPECT_EQ(asks, (std::vector<int64_t>{32, 64, 96}));
}

// A page may close a channel before the call's task has made it. The close is remembered by id and
// key and applied when the channel appears; if it were lost, the call would wait on and Settle
// would not return.
TEST_F(PageBridgeTest, EarlyCloseCancelsTheCall) {
  BindTestService();
  Send(R"({"t":"chan-close","c":4,"k":"other"})");  // another page key: remembered, but no match
  Send(R"({"t":"chan-close","c":3,"k":"pk"})");
  Call(1, "calls.Wait", "[3]");
  auto got = Texts(Settle());
  // Closed by the page: no end marker, and the call saw its context end.
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"e":"context canceled","id":1,"k":"pk","ok":false,"t":"reply"})"}));
}

TEST_F(PageBridgeTest, NavigationEndsTheOldPagesCalls) {
  BindTestService();
  Call(1, "calls.Wait", "[6]");
  // A close with another page key changes nothing; wait until the call has made its channel.
  Send(R"({"t":"chan-close","c":6,"k":"old"})");
  while (!page->findChannel(6, "pk")) std::this_thread::yield();
  // By now the call is known to be waiting on its channel. Navigating sooner could replace the
  // page before the channel existed, which is a different case.
  page->navigationCommitted(true, nullptr);
  EXPECT_EQ(page->findChannel(6, "pk"), nullptr);
  auto got = Texts(Settle());
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"e":"context canceled","id":1,"k":"pk","ok":false,"t":"reply"})"}));
}

TEST_F(PageBridgeTest, ChannelOfAReplacedPageIsBornClosed) {
  // Taken before the navigation, as a call started on the old page would hold it. A channel made
  // from it afterwards must not enter the new page's registry.
  PageContext old = page->pageContext();
  page->navigationCommitted(true, nullptr);
  auto ch = page->newChannel(old, base::Background(), [] {}, 1, "pk");
  EXPECT_TRUE(ch->closed());
  EXPECT_EQ(page->findChannel(1, "pk"), nullptr);
  EXPECT_TRUE(base::Is(ch->send([](std::string* o) { return AppendJSON(1, o); }).Err(), ErrChannelClosed));
}

TEST(Binding, RefusesTypesWithoutAJSONForm) {
  struct Case {
    Func fn;
    const char* want;
  };
  // Parameters are counted from 1 without a leading context, so the complex number in the second
  // case is parameter 2. For Channel and Rest the element type is what gets checked.
  Case cases[] = {
      {Fn("M", [](std::function<void()>) {}), "kivo: bad.M: parameter 1: type func() cannot be encoded as JSON"},
      {Fn("M", [](const base::Context&, int64_t, std::complex<double>) {}),
       "kivo: bad.M: parameter 2: type complex128 cannot be encoded as JSON"},
      {Fn("M", []() { return std::map<bool, int64_t>{}; }),
       "kivo: bad.M: result: map key type bool cannot be encoded as JSON"},
      {Fn("M", [](std::vector<Channel<int64_t>>) {}),
       "kivo: bad.M: parameter 1: type []Channel[int] holds a Channel, which can only be a parameter"},
      {Fn("M", [](Channel<std::function<void()>>) {}),
       "kivo: bad.M: parameter 1: type func() cannot be encoded as JSON"},
      {Fn("M", [](Rest<void*>) {}), "kivo: bad.M: parameter 1: type unsafe.Pointer cannot be encoded as JSON"},
      // Integer keys have a JSON form, but this build's codec writes string keys only.
      {Fn("M", [](std::map<int64_t, std::string>) {}),
       "kivo: bad.M: parameter 1: type map[int]string cannot be encoded as JSON"},
  };
  for (auto& c : cases) {
    auto st = Bind("bad", {c.fn});
    ASSERT_FALSE(st.Ok()) << c.want;
    EXPECT_EQ(st.Err().Text(), c.want);
  }
  // A refused Bind leaves none of its methods in the registry.
  EXPECT_EQ(lookupMethod("bad.M"), nullptr);
}

TEST(Binding, ServiceNamesAreUnique) {
  // The registry lives as long as the process: a name of its own for each run of the test.
  static int run = 0;
  std::string name = fmt::format("once{}", ++run);
  ASSERT_TRUE(Bind(name, {Fn("A", [] { return int64_t{1}; })}).Ok());
  // A different method name does not help: the second service is refused whole and not merged into
  // the first, whose method stays bound.
  auto st = Bind(name, {Fn("B", [] {})});
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), fmt::format("kivo: a service named {} is already bound", name));
  EXPECT_NE(lookupMethod(name + ".A"), nullptr);
  EXPECT_EQ(lookupMethod(name + ".B"), nullptr);
  auto m = lookupMethod(name + ".A");
  EXPECT_FALSE(m->ctx);
  EXPECT_FALSE(m->hasErr);
  // Compares addresses, which works only because TypeOf gives the same object for the same type
  // each time.
  EXPECT_EQ(m->result, &tsgen::TypeOf<int64_t>());
}

}  // namespace
}  // namespace kivo::bridge
