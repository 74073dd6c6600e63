/*
 * Checks the port search and the lookup against the real system, with loopback names and literals
 * only.
 */
#include "base/os/net.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

namespace base::os {
namespace {

TEST(Net, FreeLoopbackPortCanBeListenedOn) {
  auto port = FreeLoopbackPort();
  ASSERT_TRUE(port.Ok()) << port.Err().Text();
  EXPECT_GT(*port, 0);
  EXPECT_LT(*port, 65536);
  httplib::Server server;
  EXPECT_TRUE(server.bind_to_port("127.0.0.1", *port));
}

TEST(Net, LookupIP) {
  // localhost comes from the hosts file: no query leaves the machine.
  auto local = LookupIP(Background(), "localhost");
  ASSERT_TRUE(local.Ok()) << local.Err().Text();
  // Contains rather than equality, because the resolver may also give ::1 for localhost.
  EXPECT_THAT(*local, ::testing::Contains("127.0.0.1"));
  for (const char* literal : {"192.0.2.7", "2001:db8::1"}) {
    auto got = LookupIP(Background(), literal);
    ASSERT_TRUE(got.Ok());
    EXPECT_EQ(*got, std::vector<std::string>{literal});
  }
  EXPECT_EQ(*LookupIP(Background(), "[::1]"), std::vector<std::string>{"::1"});
  // Cancelled before the call, so the result does not depend on timing; a name is needed, since a
  // literal would return before the context check.
  Cancelable c = WithCancel(Background());
  c.cancel();
  EXPECT_TRUE(Is(LookupIP(c.ctx, "localhost").Err(), Canceled));
}

}  // namespace
}  // namespace base::os
