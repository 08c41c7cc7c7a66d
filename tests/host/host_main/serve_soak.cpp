// Twenty hosts killed in a row over the same shells: a soak run (label
// "soak"); every ordinary run kills one (serve_test.cpp). The hosts run as
// the service manager's: a killed one is brought back by the manager, and
// the keeper waits for it rather than starting hosts of its own, whose
// restarts it allows only three times in five minutes.
#include "host/host_main/host_fixture.hpp"

namespace host_test {
namespace {

using SoakServe = HostFixture;

TEST_F(SoakServe, TwentyKilledHostsInARowLoseNoOutput) {
  constexpr std::size_t cycles = 20;
  const std::vector<std::string> words = {"--host", "--service"};
  seed(3);
  start_host(words);
  ASSERT_TRUE(eventually_adopted(1)) << log();
  for (std::size_t cycle = 0; cycle < cycles; ++cycle) {
    kill_and_replace(words, cycle + 2);
    if (HasFatalFailure()) FAIL() << "cycle " << cycle;
  }
  check_rings_whole();
}

}  // namespace
}  // namespace host_test
