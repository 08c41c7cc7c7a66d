// The status record's JSON form, its six changes, the offer's display text,
// the changelog sections and the build number.
#include "host/updater/update_status.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/updater/build.hpp"
#include "host/updater/changelog.hpp"
#include "shared/codec/codec.hpp"
#include "support.hpp"

namespace updater {
namespace {

// Pins down the texts a user interface would receive from the updater: the status as JSON, the
// offered version, the changelog notes and the build number. The sample changelog has uneven
// spacing, an indented heading and an empty last section, and serves the status, section and
// updater tests alike. Changes are first applied to a bare status record, then sent through a real
// updater with a recording host, where each one must give one event carrying the whole new status.
constexpr std::string_view kChangelog =
    "# Changes\n\nIntro text.\n\n## 1.3.0\n- Newest thing.  \n\n##   1.2.0  \n- Fixed a crash.\t\n"
    "- Faster start.\n\n  ## 1.1.0\n- Old.\n## 1.0.0\n";

TEST(UpdateStatus, FreshStatusHasOnlyStateVersionAndNotes) {
  UpdateStatus status = initial_status("1.2.0", kChangelog);
  // The heading is found despite its extra spaces, the tab that ends the first item is trimmed,
  // and the line break between the items stays.
  EXPECT_EQ(codec::to_tree(status).dump(),
            R"({"currentNotes":"- Fixed a crash.\n- Faster start.","currentVersion":"1.2.0",)"
            R"("state":"idle"})");
  // A version without a section leaves the key out altogether, rather than writing null or an
  // empty text.
  EXPECT_EQ(codec::to_tree(initial_status("9.9.9", kChangelog)).dump(),
            R"({"currentVersion":"9.9.9","state":"idle"})");
}

// Keys come out in alphabetical order, not in the order the members are set, so comparing the
// dumped text is stable. The quotes in the notes check the escaping.
TEST(UpdateStatus, EveryMemberWrittenInKeyOrder) {
  UpdateStatus status;
  status.state = UpdateState::error;
  status.current_version = "0.1.0";
  status.available_version = "0.2.0";
  status.notes = "New \"things\"";
  status.current_notes = "- a";
  status.error = "Could not check for updates.";
  EXPECT_EQ(codec::to_tree(status).dump(),
            R"({"availableVersion":"0.2.0","currentNotes":"- a","currentVersion":"0.1.0",)"
            R"("error":"Could not check for updates.","notes":"New \"things\"","state":"error"})");
}

TEST(UpdateStatus, StateTexts) {
  const std::pair<UpdateState, const char*> rows[] = {
      {UpdateState::idle, "idle"},
      {UpdateState::checking, "checking"},
      {UpdateState::current, "current"},
      {UpdateState::available, "available"},
      {UpdateState::installing, "installing"},
      {UpdateState::error, "error"},
  };
  for (auto [state, text] : rows) {
    UpdateStatus status;
    status.state = state;
    EXPECT_EQ(codec::to_tree(status)["state"], text);
  }
}

// The starting status holds an offer, notes and an old error all at once, so each row shows what
// its change clears as well as what it sets. Beginning a check or an install drops the error and
// keeps the offer; being up to date drops the offer and its notes but leaves the error.
TEST(UpdateStatus, Changes) {
  UpdateStatus offered;
  offered.state = UpdateState::available;
  offered.current_version = "1.0.0";
  offered.available_version = "1.1.0";
  offered.notes = "n";
  offered.error = "old";

  struct Row {
    const char* name;
    // The changes are separate types, so each row wraps its own call to give the table one common
    // type.
    std::function<void(UpdateStatus&)> change;
    std::string json;
  };
  const Row rows[] = {
      {"begin check", [](UpdateStatus& s) { apply(s, change::BeginCheck{}); },
       R"({"availableVersion":"1.1.0","currentVersion":"1.0.0","notes":"n","state":"checking"})"},
      {"up to date", [](UpdateStatus& s) { apply(s, change::UpToDate{}); },
       R"({"currentVersion":"1.0.0","error":"old","state":"current"})"},
      {"check failed", [](UpdateStatus& s) { apply(s, change::CheckFailed{}); },
       R"({"availableVersion":"1.1.0","currentVersion":"1.0.0",)"
       R"("error":"Could not check for updates.","notes":"n","state":"error"})"},
      {"newer found without notes",
       [](UpdateStatus& s) {
         // The notes "n" belonged to 1.1.0; finding 1.2.0 without notes must remove them rather
         // than show them beside the wrong version.
         apply(s, change::NewerFound{"1.2.0", std::nullopt});
       },
       R"({"availableVersion":"1.2.0","currentVersion":"1.0.0","error":"old","state":"available"})"},
      {"begin install", [](UpdateStatus& s) { apply(s, change::BeginInstall{}); },
       R"({"availableVersion":"1.1.0","currentVersion":"1.0.0","notes":"n","state":"installing"})"},
      {"install failed",
       [](UpdateStatus& s) { apply(s, change::InstallFailed{"the update archive is too large"}); },
       R"({"availableVersion":"1.1.0","currentVersion":"1.0.0","error":"The update could not be )"
       R"(installed: the update archive is too large","notes":"n","state":"error"})"},
  };
  for (const Row& row : rows) {
    // A copy for each row, so the changes do not build on one another.
    UpdateStatus status = offered;
    row.change(status);
    EXPECT_EQ(codec::to_tree(status).dump(), row.json) << row.name;
  }
}

TEST(UpdateStatus, AvailableVersionText) {
  struct Row {
    const char* version;
    std::optional<std::uint64_t> build;
    const char* text;
  };
  const Row rows[] = {
      {"1.0.0", 20260102030405, "1.0.0 (build 20260102030405)"},
      {"1.0.1", 20260102030405, "1.0.1"},
      {"1.0.0", std::nullopt, "1.0.0"},
      {"v1.0.0", 7, "v1.0.0"},  // the same version, but not the same text
  };
  for (const Row& row : rows) {
    Manifest manifest;
    manifest.version = row.version;
    manifest.build = row.build;
    // The build number is shown only when the offered version text equals the running one, where
    // the version alone could not tell the two apart. So 1.0.0 with a build gets the suffix, while
    // 1.0.1 with the same build does not.
    EXPECT_EQ(available_version(manifest, "1.0.0"), row.text) << row.version;
  }
}

TEST(Changelog, Sections) {
  struct Row {
    const char* version;
    std::optional<std::string> section;
  };
  // The version must match the whole heading: "1.0" does not find 1.0.0. A heading with nothing
  // under it gives the same result as a missing one.
  const Row rows[] = {
      {"1.3.0", "- Newest thing."},  // ends before the next heading
      {"1.2.0", "- Fixed a crash.\n- Faster start."},
      {"1.1.0", "- Old."},      // an indented heading opens and closes sections too
      {"1.0.0", std::nullopt},  // an empty section at the end
      {"1.0", std::nullopt},
      {"0.9.0", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(changelog::section(kChangelog, row.version), row.section) << row.version;
  }
  // The last section runs to the end of the text; its final line break is trimmed but the indent
  // of the inner line is kept.
  EXPECT_EQ(changelog::section("## 2.0.0\n- Last one.\n  more\n", "2.0.0"), "- Last one.\n  more");
}

// Fails when the version is raised without a changelog section that has some text.
TEST(Changelog, BuiltInChangelogHasThisVersion) {
  EXPECT_TRUE(changelog::section(changelog::kText, QUORVANE_VERSION).has_value());
}

TEST(Build, ReadsStampsAndGivesZeroForAnythingElse) {
  // Surrounding white space is accepted, but a sign or dashes are not. The long run of nines does
  // not fit in 64 bits and gives 0 instead of a cut-off or largest value.
  const std::pair<const char*, std::uint64_t> rows[] = {
      {"20260102030405", 20260102030405ULL},
      {"  20260102030405\n", 20260102030405ULL},
      {"", 0},
      {"2026-01-02", 0},
      {"+20260102030405", 0},
      {"99999999999999999999999", 0},
      {"abc", 0},
  };
  for (auto [text, value] : rows) EXPECT_EQ(read_build(text), value) << text;
  EXPECT_EQ(kBuildStamp.size(), 14u);
  // Zero is what unreadable text gives, so this shows that the build's own stamp can be read.
  EXPECT_NE(current_build(), 0u);
}

TEST(Updater, FreshUpdaterPublishesNothingAndEachChangeOnce) {
  auto host = std::make_shared<updater_test::RecordingHost>();
  UpdaterOptions options;
  options.version = "1.2.0";
  options.changelog = kChangelog;
  auto updater = Updater::create(host, options);
  // The starting status can be asked for at once, but creating the updater sends no event for it.
  EXPECT_EQ(updater->status(), initial_status("1.2.0", kChangelog));
  EXPECT_TRUE(host->events().empty());
  updater->set(change::BeginCheck{});
  updater->set(change::CheckFailed{});
  // Comparing the whole list checks the number and order of events too. The notes of the running
  // version stay through both changes, and no offer appears because none was found.
  EXPECT_EQ(
      host->events(),
      (std::vector<std::string>{
          R"(update-status {"currentNotes":"- Fixed a crash.\n- Faster start.",)"
          R"("currentVersion":"1.2.0","state":"checking"})",
          R"(update-status {"currentNotes":"- Fixed a crash.\n- Faster start.",)"
          R"("currentVersion":"1.2.0","error":"Could not check for updates.","state":"error"})"}));
}

}  // namespace
}  // namespace updater
