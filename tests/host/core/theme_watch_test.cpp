// The desktop's dark setting as the host follows it: read at start, looked
// at again by each pass of "theme-watch", and a change reaches the windows'
// state and the host's own answers to a program's colour questions, with
// one broadcast per change.
#include <atomic>

#include "host/core/core.hpp"
#include "host/core/remote_clients/remote_clients.hpp"
#include "shared/models/desktop_state.hpp"
#include "stream_test_core.hpp"
#include "test_seam.hpp"

namespace core_test {
namespace {

class ThemeWatchTest : public StreamCoreTest {
 protected:
  ThemeWatchTest() {
    options_change_ = [dark = dark_](core::CoreOptions& options) {
      options.prefers_dark = [dark] { return dark->load(); };
    };
  }
  // The host's answer to "what is your background colour?" in an unviewed
  // session.
  std::string background_answer(core::Core& core, core::WriterReceiver& input) {
    core.on_terminal_data("s1", "\x1b]11;?\x07");
    std::string answer;
    EXPECT_TRUE(eventually([&] {
      for (auto& block : written(input)) answer += block;
      return !answer.empty();
    }));
    return answer;
  }
  std::shared_ptr<std::atomic<bool>> dark_ = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(ThemeWatchTest, AChangeReachesTheStateAndTheColourAnswers) {
  auto core = stream_core();
  EXPECT_TRUE(core->state_for_window("main").system_prefers_dark) << "read at start";
  auto input = add_session(*core, "s1");
  const std::string dark_answer = background_answer(*core, input);
  EXPECT_TRUE(dark_answer.starts_with("\x1b]11;rgb:")) << dark_answer;

  core->remote_clients().add_client("c1", viewers_.client("c1", "phone", {}));
  auto broadcasts = [&] { return viewers_.of("c1", {"snapshot"}).size(); };
  const auto before = broadcasts();
  core->watch_system_theme();
  EXPECT_TRUE(core->state_for_window("main").system_prefers_dark);
  EXPECT_EQ(broadcasts(), before) << "no change, nothing sent";

  dark_->store(false);
  core->watch_system_theme();
  EXPECT_FALSE(core->state_for_window("main").system_prefers_dark);
  EXPECT_EQ(broadcasts(), before + 1);
  core->watch_system_theme();
  EXPECT_EQ(broadcasts(), before + 1) << "one broadcast per change";
  const std::string light_answer = background_answer(*core, input);
  EXPECT_TRUE(light_answer.starts_with("\x1b]11;rgb:")) << light_answer;
  EXPECT_NE(light_answer, dark_answer) << "the light scheme's background";

  dark_->store(true);
  core->watch_system_theme();
  EXPECT_EQ(background_answer(*core, input), dark_answer);
}

}  // namespace
}  // namespace core_test
