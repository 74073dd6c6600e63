/*
 * Tests the listener lists and event records alone, without an application. The lists are local
 * and a firing runs its callbacks on the calling thread, so logs and counters can be checked right
 * after it.
 */
#include "kivo/events.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(Listeners, RemoversRemoveExactlyTheirOwnRegistration) {
  listeners<Listener> list;
  std::vector<std::string> log;
  Remover a = list.add([&] { log.push_back("a"); });
  Remover once = list.add([&] { log.push_back("once"); }, true);
  list.add([&] { log.push_back("b"); });
  a();
  a();  // again: nothing else goes
  fire(list);
  once();  // after the once-listener fired: nothing
  fire(list);
  // The first firing logs "once" and "b", the second only "b"; "a" was removed before either.
  EXPECT_EQ(log, (std::vector<std::string>{"once", "b", "b"}));
  EXPECT_EQ(list.len(), 1u);
}

TEST(Listeners, ChangesDuringAFiringTakeEffectAtTheNext) {
  listeners<Listener> list;
  std::vector<std::string> log;
  // Declared before it is assigned so that the listener can capture it by reference and call it
  // while running.
  Remover self;
  self = list.add([&] {
    log.push_back("self");
    self();  // removes itself; this firing still completes
    list.add([&] { log.push_back("added"); });
  });
  list.add([&] { log.push_back("other"); });
  fire(list);
  fire(list);
  // The second firing no longer has "self", and "added" comes last because it was registered after
  // "other".
  EXPECT_EQ(log, (std::vector<std::string>{"self", "other", "other", "added"}));
}

TEST(Listeners, OnceListenersAreSeparateRegistrationsAndLeaveAsTheyArePickedUp) {
  listeners<Listener1<int>> list;
  int sum = 0;
  auto fn = [&](int v) { sum += v; };
  list.add(fn, true);
  list.add(fn, true);
  EXPECT_EQ(list.len(), 2u);
  fire1(list, 5);
  fire1(list, 100);
  // Both registrations get the 5, making 10; the 100 finds an empty list.
  EXPECT_EQ(sum, 10);
  EXPECT_EQ(list.len(), 0u);
}

TEST(Listeners, AnyListenerCanPreventAndLaterOnesStillRun) {
  listeners<Listener1<QuitEvent*>> list;
  int calls = 0;
  QuitEvent none;
  // Firing an empty list must leave the event as it was.
  fire1(list, &none);
  EXPECT_FALSE(none.DefaultPrevented());

  list.add([&](QuitEvent* ev) {
    calls++;
    ev->PreventDefault();
  });
  list.add([&](QuitEvent*) { calls++; });
  QuitEvent ev;
  fire1(list, &ev);
  EXPECT_TRUE(ev.DefaultPrevented());
  EXPECT_EQ(calls, 2);
}

TEST(Listeners, ARemoverOutlivingItsListIsHarmless) {
  Remover r;
  {
    listeners<Listener> list;
    r = list.add([] {});
  }
  // The remover holds only a weak reference, which no longer locks once the list is destroyed, so
  // the call does nothing.
  r();
}

TEST(Events, LoadErrorTextAndJSONForms) {
  LoadError e{"https://x.test/", -105, "name not resolved"};
  EXPECT_EQ(e.Err().Text(), "kivo: failed to load https://x.test/: name not resolved (-105)");
  FileDropEvent drop{{"/a b", "/c"}, 3, -4};
  EXPECT_EQ(*base::json::Marshal(drop), R"({"paths":["/a b","/c"],"x":3,"y":-4})");
  EXPECT_EQ(*base::json::Marshal(NetworkStatus{true, false}), R"({"online":true,"metered":false})");
}

}  // namespace
}  // namespace kivo
