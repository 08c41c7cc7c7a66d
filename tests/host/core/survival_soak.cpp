// The survival of shells across hosts, twenty hosts in a row: a soak run
// (label "soak"); every ordinary run makes one such change of hosts
// (survival_test.cpp).
#include "core_fixture.hpp"
#include "host/pty_client/pty_client.hpp"

namespace core_test {
namespace {

// The whole cycle again and again: every host hands the counters to the next
// one, and the last holds every line once.
TEST_F(CoreTest, SoakTwentyHostsInARow) {
  constexpr int cycles = 20;
  constexpr int count = 3000;
  auto host = make_core();
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    auto session = host->spawn_session(request());
    ASSERT_TRUE(session) << session.error();
    ids.push_back(session->id);
    ASSERT_TRUE(host->write_input(
        session->id, "stty -echo; PS1=''; i=0; while [ $i -lt " + std::to_string(count) +
                         " ]; do echo c$i; i=$((i+1)); sleep 0.005; done\n"));
  }
  for (int cycle = 0; cycle < cycles; ++cycle) {
    for (const auto& id : ids) ASSERT_TRUE(shows(*host, id, "\r\nc"));
    const auto before = history(*host, ids[0]);
    host->hand_off_for_update();
    auto client = host->keeper_client();
    client->disconnect();
    ASSERT_TRUE(eventually([&] { return !client->alive(); }));
    const std::string left = "left (handoff)";
    ASSERT_TRUE(eventually([&] {
      const auto log = keeper_log(dir_ / "tmp");
      std::size_t n = 0;
      for (auto at = log.find(left); at != std::string::npos; at = log.find(left, at + 1)) ++n;
      return n == static_cast<std::size_t>(cycle + 1);
    }));
    host->shutdown();
    host = make_core();
    ASSERT_TRUE(host->initialize());
    ASSERT_EQ(host->list_sessions().size(), ids.size()) << "cycle " << cycle;
    EXPECT_EQ(history(*host, ids[0]).substr(0, before.size()), before) << "cycle " << cycle;
  }
  for (const auto& id : ids) {
    ASSERT_TRUE(shows(*host, id, "c" + std::to_string(count - 1) + "\r\n", 120s));
    const std::string text = history(*host, id);
    const auto start = text.find("c0\r\n");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(text.substr(start, counter_text(0, count).size()), counter_text(0, count));
  }
}

}  // namespace
}  // namespace core_test
