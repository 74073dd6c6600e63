#include "base/os/net.h"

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

}  // namespace
}  // namespace base::os
