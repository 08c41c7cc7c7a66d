// The desktop's dark setting: the settings portal on a private session bus
// (a stand-in that answers from a file the test writes), else GNOME's
// setting through a `gsettings` stand-in on PATH, else light.
#include "platform/appearance/appearance.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/power/logind_stand_in.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::appearance::Scheme;

TEST(Appearance, ReadsGnomesPrintedValue) {
  const std::pair<const char*, std::optional<Scheme>> cases[] = {
      {"'prefer-dark'\n", Scheme::dark},
      {"'prefer-light'\n", Scheme::light},
      {"'default'\n", Scheme::light},
      {"'prefer-dark'", Scheme::dark},
      {"prefer-dark\n", std::nullopt},
      {"", std::nullopt},
      {"No such key \"color-scheme\"\n", std::nullopt},
  };
  for (const auto& [printed, scheme] : cases) {
    EXPECT_EQ(platform::appearance::read_gnome_value(printed), scheme) << printed;
  }
}

void write(const fs::path& path, const std::string& text, bool runnable = false) {
  std::ofstream(path) << text;
  if (runnable) fs::permissions(path, fs::perms::owner_all);
}

// The portal stand-in, ended with the object.
class Portal {
 public:
  Portal(const fs::path& value_file, bool nested, const fs::path& ready) {
    fs::remove(ready);
    const std::string script = QUORVANE_SOURCE_DIR "/tests/peers/portal_stand_in.py";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl("/usr/bin/python3", "python3", script.c_str(), value_file.c_str(),
              nested ? "nested" : "flat", ready.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    EXPECT_TRUE(power_test::eventually([&] { return fs::exists(ready); }));
  }
  ~Portal() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

TEST(Appearance, PortalThenGnomeThenLight) {
  if (auto status = power_test::again_on_private_bus("Appearance.PortalThenGnome*")) {
    EXPECT_EQ(*status, 0);
    return;
  }
  test_support::TempDir dir{"quorvane-look"};
  const fs::path tools = dir.path() / "bin";
  fs::create_directories(tools);
  test_support::ScopedEnv path{"PATH", tools.string()};
  const fs::path gsettings = tools / "gsettings";

  // No portal, no gsettings: light.
  EXPECT_FALSE(platform::appearance::Reader().prefers_dark());
  // No portal: GNOME's setting.
  write(gsettings, "#!/bin/sh\necho \"'prefer-dark'\"\n", true);
  EXPECT_TRUE(platform::appearance::Reader().prefers_dark());
  write(gsettings, "#!/bin/sh\necho \"'default'\"\n", true);
  EXPECT_FALSE(platform::appearance::Reader().prefers_dark());

  // The portal comes first, in either of its two answer forms; its "no
  // preference" leaves the choice to GNOME's setting.
  const fs::path value = dir.path() / "value";
  for (const bool nested : {true, false}) {
    SCOPED_TRACE(nested);
    write(value, "1\n");
    Portal portal(value, nested, dir.path() / "ready");
    platform::appearance::Reader reader;
    EXPECT_EQ(reader.portal_scheme(), Scheme::dark);
    EXPECT_TRUE(reader.prefers_dark());
    write(value, "2\n");
    EXPECT_FALSE(reader.prefers_dark()) << "a change is seen by the next look";
    write(value, "0\n");
    write(gsettings, "#!/bin/sh\necho \"'prefer-dark'\"\n", true);
    EXPECT_EQ(reader.portal_scheme(), std::nullopt);
    EXPECT_TRUE(platform::appearance::Reader().prefers_dark());
    write(gsettings, "#!/bin/sh\necho \"'default'\"\n", true);
  }
}

}  // namespace
