// A hundred forced drop-and-reconnect cycles with the same window labels:
// the host never forgets a window the application shows again, so every
// pane attaches after every cycle.
#include <gtest/gtest.h>

#include "host/desktop_pipe_host/pipe_fixture.hpp"

namespace pipe_test {
namespace {

TEST_F(PipeTest, EveryPaneAttachesAfterEachQuickReconnect) {
  start();
  // One window per project, as the host keeps them.
  const std::vector<std::string> labels = {"terminal-a"};
  std::string session;
  {
    PipeClient first = attached(labels);
    session = new_session(first);
    ASSERT_FALSE(session.empty());
  }
  for (int cycle = 0; cycle < 100; ++cycle) {
    PipeClient client = PipeClient::connect();
    ASSERT_TRUE(client.ok());
    // The previous connection may still be detaching: busy until it has.
    std::optional<desktop_pipe::Welcome> welcome;
    ASSERT_TRUE(core_test::eventually([&] {
      welcome = client.hello(hello_with(labels));
      if (welcome && welcome->accepted) return true;
      client = PipeClient::connect();
      return false;
    })) << "cycle "
        << cycle;
    for (const auto& label : labels) {
      auto reply = client.call(
          "attach_session", {{"sessionId", session}, {"cols", 80}, {"rows", 24}, {"claim", false}},
          label);
      ASSERT_TRUE(reply && reply->ok) << "cycle " << cycle << " " << label << ": "
                                      << (reply && reply->err ? *reply->err : "no reply");
    }
    // Dropped without a goodbye.
  }
}

}  // namespace
}  // namespace pipe_test
