// The texts printed from the host's answers: status page, devices table,
// update report and summary, stop, the power switches, and the resolution
// of a device a person names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/devices.hpp"
#include "cli/power.hpp"
#include "cli/status_page.hpp"
#include "cli/stop.hpp"
#include "cli/update_report.hpp"
#include "shared/control_ops/call.hpp"

namespace cli {
namespace {

using nlohmann::json;

// The answer as the command line reads it: through its record.
template <class T>
T as(const json& answer) {
  // EXPECT is used since gtest's ASSERT needs a function returning void. A failed read is
  // recorded, and the default record lets the test go on without dereferencing an empty result.
  auto read = control_ops::read_as<T>(answer);
  EXPECT_TRUE(read.ok()) << answer;
  return read ? *read : T{};
}

std::string page(const json& answer) {
  return status::page(as<control_ops::HostStatus>(answer));
}

// The base answer for the page tests. port and listeningPort differ on purpose, so the restart
// note shows, and reachable is false, so the firewall row carries its advice. Tests that vary it
// work on a copy.
const json full_status = json::parse(R"({
  "sessionId": null, "port": 7000, "listeningPort": 7001, "version": "0.4.4",
  "mode": "headless", "pid": 321, "hostName": "studio", "hostId": "h-1",
  "devices": {"paired": 2, "online": 1}, "sessions": {"open": 3, "active": 1},
  "terminalKeeper": {"pid": 55, "terminals": 3}, "cleanEnvironment": true,
  "firewall": {"state": "on", "reachable": false},
  "update": {"state": "available", "currentVersion": "0.4.4", "availableVersion": "0.5.0"},
  "uptimeSeconds": 3661, "servingSince": "2024-05-01T10:00:00Z",
  "exe": "/opt/quorvane/quorvane",
  "background": {"available": true, "needsApproval": false, "enabled": true}
})");

// 3661 seconds are one hour, one minute and one second; the row drops the second. The null
// sessionId adds nothing to the first line.
TEST(StatusPage, EveryRowFromAFullAnswer) {
  EXPECT_EQ(page(full_status),
            "The Quorvane 0.4.4 host is running (headless, pid 321)\n"
            "\n"
            "Computer  studio (h-1)\n"
            "Port      7000 (listening on 7001 until a restart)\n"
            "Devices   2 paired, 1 online\n"
            "Sessions  3 open, 1 active\n"
            "Keeper    pid 55, holding 3 terminal(s)\n"
            "Env       clean (the user's default)\n"
            "Firewall  on (devices on the network cannot connect; run `quorvane firewall allow`)\n"
            "Update    0.5.0 is available\n"
            "Up        1h 1m (since 2024-05-01T10:00:00Z)\n"
            "Exe       /opt/quorvane/quorvane\n"
            "At login  on (the background host)\n");
}

// Missing members must neither fail the read nor drop a row. Each value becomes a dash except the
// uptime, which counts as zero and shows 0s.
TEST(StatusPage, AnEmptyAnswerShowsDashes) {
  EXPECT_EQ(page(json::object()),
            "The Quorvane - host is running (-, pid -)\n"
            "\n"
            "Computer  - (-)\n"
            "Port      -\n"
            "Devices   - paired, - online\n"
            "Sessions  - open, - active\n"
            "Keeper    -\n"
            "Env       -\n"
            "Firewall  -\n"
            "Update    -\n"
            "Up        0s (since -)\n"
            "Exe       -\n"
            "At login  -\n");
}

TEST(StatusPage, RowsThatDependOnTheirMembers) {
  // Returns one row's value from a page made with some members changed. The page's first line has
  // no label, so a label that isn't found, such as "header", returns that line instead.
  auto row = [](json changes, std::string_view label) {
    json answer = full_status;
    // Replaces whole top-level members without merging. {"background": {"enabled": false}}
    // therefore leaves background without available and needsApproval, and the expectations below
    // rest on that.
    for (const auto& [key, value] : changes.items()) answer[key] = value;
    const std::string text = page(answer);
    // The newline before and the space after tie the match to a label at the start of a line, so
    // the same word inside another row's value isn't taken.
    const auto start = text.find("\n" + std::string(label) + " ");
    if (start == std::string::npos) return text.substr(0, text.find('\n'));
    // start is the newline, so start + 1 + label.size() lies just past the label; the search then
    // skips the padding, however wide the column is.
    const auto from = text.find_first_not_of(' ', start + 1 + label.size());
    return text.substr(from, text.find('\n', from) - from);
  };
  EXPECT_EQ(row({{"sessionId", 2}}, "header"),
            "The Quorvane 0.4.4 host is running (headless, pid 321, Windows session 2)");
  // With both ports equal there is no restart to wait for, and the note goes away.
  EXPECT_EQ(row({{"listeningPort", 7000}}, "Port"), "7000");
  // A null keeper means that none is connected, while a missing one shows a dash, as in the empty
  // answer above.
  EXPECT_EQ(row({{"terminalKeeper", nullptr}}, "Keeper"), "none connected");
  EXPECT_EQ(row({{"cleanEnvironment", false}}, "Env"), "as started (its launcher's)");
  EXPECT_EQ(row({{"firewall", {{"state", "on"}, {"reachable", true}}}}, "Firewall"), "on");
  EXPECT_EQ(
      row({{"update", {{"state", "error"}, {"currentVersion", "0.4.4"}, {"error", "no network"}}}},
          "Update"),
      "error: no network");
  EXPECT_EQ(row({{"background", {{"available", false}}}}, "At login"), "- (a development build)");
  EXPECT_EQ(row({{"background", {{"needsApproval", true}}}}, "At login"),
            "off until systemd loads its unit (`systemctl --user daemon-reload`)");
  EXPECT_EQ(row({{"background", {{"enabled", false}}}}, "At login"), "off");
  // A negative uptime shows as 0s and must not wrap into a huge unsigned count.
  EXPECT_EQ(row({{"uptimeSeconds", -5}}, "Up"), "0s (since 2024-05-01T10:00:00Z)");
}

// Two units at most are shown: 90000 is 86400 plus 3600, so 1d 1h. Below an hour there is one, and
// the seconds go as soon as there is a whole minute, so 61 is 1m.
TEST(StatusPage, Uptime) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0s"},       {59, "59s"},      {61, "1m"},       {3600, "1h 0m"},
      {3661, "1h 1m"}, {86400, "1d 0h"}, {90000, "1d 1h"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(status::uptime_text(seconds), text);
}

// None of these answers carries notes, so the report is its first line alone. The installing and
// current states are put into words, whereas checking is printed as it stands.
TEST(UpdateReport, FirstLineByState) {
  const std::pair<json, const char*> cases[] = {
      {{{"state", "checking"}, {"currentVersion", "0.4.4"}}, "Quorvane 0.4.4: checking\n"},
      {{{"state", "installing"}, {"currentVersion", "0.4.4"}},
       "Quorvane 0.4.4: installed; restarting into the update\n"},
      {{{"state", "current"}, {"currentVersion", "0.4.4"}}, "Quorvane 0.4.4: up to date\n"},
      {{{"state", "error"}, {"currentVersion", "0.4.4"}, {"error", "offline"}},
       "Quorvane 0.4.4: error: offline\n"},
      {{{"state", "available"}, {"currentVersion", "0.4.4"}, {"availableVersion", "0.5.0"}},
       "Quorvane 0.4.4: 0.5.0 is available; install it with `quorvane update install`\n"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(cli_update_report(as<models::UpdateStatus>(status)), text) << status;
  }
}

// An available update shows its own notes under the new version, and currentNotes is left out. The
// blank lines around the notes and the \r are gone, and both lines get the same two-space indent
// whatever they had before.
TEST(UpdateReport, NotesOfTheVersionConcerned) {
  json available = {{"state", "available"},
                    {"currentVersion", "0.4.4"},
                    {"availableVersion", "0.5.0"},
                    {"notes", "\n  Faster start\r\nFixed the menu  \n\n"},
                    {"currentNotes", "old notes"}};
  EXPECT_EQ(cli_update_report(as<models::UpdateStatus>(available)),
            "Quorvane 0.4.4: 0.5.0 is available; install it with `quorvane update install`\n"
            "\nWhat's new in 0.5.0:\n"
            "  Faster start\n"
            "  Fixed the menu\n");
  // Without an update on offer, the notes are those of the running version.
  json idle = {{"state", "idle"}, {"currentVersion", "0.4.4"}, {"currentNotes", "Hello"}};
  EXPECT_EQ(cli_update_report(as<models::UpdateStatus>(idle)),
            "Quorvane 0.4.4: idle\n\nWhat's new in 0.4.4:\n  Hello\n");
  // Notes made of white space alone count as none, so no heading is printed over an empty list.
  json blank = {{"state", "current"}, {"currentVersion", "0.4.4"}, {"currentNotes", " \n\t"}};
  EXPECT_EQ(cli_update_report(as<models::UpdateStatus>(blank)), "Quorvane 0.4.4: up to date\n");
  // While checking, the notes are held back even though the answer has them.
  json checking = {{"state", "checking"}, {"currentVersion", "0.4.4"}, {"currentNotes", "x"}};
  EXPECT_EQ(cli_update_report(as<models::UpdateStatus>(checking)), "Quorvane 0.4.4: checking\n");
}

// The build is shown only when it is a number. The string "12" is passed over without failing the
// read, which as() would report, and a missing version gets words in its place.
TEST(UpdateReport, VersionTextOfAHello) {
  auto text = [](const json& hello) { return version_text(as<control_ops::Identity>(hello)); };
  EXPECT_EQ(text({{"version", "0.4.4"}, {"build", 12}}), "0.4.4 (build 12)");
  EXPECT_EQ(text({{"version", "0.4.4"}, {"build", "12"}}), "0.4.4");
  EXPECT_EQ(text({{"build", 3}}), "an unknown version (build 3)");
  EXPECT_EQ(text(json::object()), "an unknown version");
}

// A missing list, an empty one and one of the wrong type all read as no devices, not as an error.
TEST(DevicesTable, NoDevices) {
  for (const json& answer :
       {json::object(), json{{"devices", json::array()}}, json{{"devices", "x"}}}) {
    EXPECT_EQ(devices::table(as<control_ops::DeviceList>(answer)),
              "No devices are paired. Pair one with `quorvane pair`.\n");
  }
}

// PORTS lists the ports that are on, so 5432 is missing for Pixel. When all are off it gives their
// count, as in "2 off". Columns are as wide as their longest cell plus two spaces, and the last
// isn't padded. iPad has no online or pushReady member, which reads as offline and a dash.
TEST(DevicesTable, ColumnsAndPorts) {
  // The bridges as a host lists them: the first device's third bridge does
  // not say whether it is on, which counts as on.
  const json answer = json::parse(R"({"devices": [
    {"name": "Pixel", "id": "a1b2", "platform": "android", "online": true, "pushReady": true,
     "addedAt": "2024-04-01", "lastSeenAt": "2024-05-01",
     "portBridging": {"bridges": [
       {"id": "b1", "port": 3000, "server": "host", "enabled": true},
       {"id": "b2", "port": 5432, "server": "host", "enabled": false},
       {"id": "b3", "port": 8080, "server": "client"}]}},
    {"name": "iPad", "id": "c3d4", "platform": "ios", "addedAt": "", "lastSeenAt": "",
     "portBridging": {"bridges": [
       {"id": "b4", "port": 3000, "server": "host", "enabled": false},
       {"id": "b5", "port": 5432, "server": "host", "enabled": false}]}}
  ]})");
  EXPECT_EQ(devices::table(as<control_ops::DeviceList>(answer)),
            "NAME   ID    PLATFORM  STATUS   PUSH   LAST SEEN   PORTS\n"
            "Pixel  a1b2  android   online   ready  2024-05-01  3000,8080\n"
            "iPad   c3d4  ios       offline  -      -           2 off\n");
}

// An exact id comes first, then a whole name without regard to case, then a prefix. The second
// name starts with the first, so "pixel" would be ambiguous if prefixes were tried at once. An
// empty query is a prefix of everything, which is why it needs its own refusal.
TEST(DeviceResolution, ThreePassesInOrder) {
  const std::vector<devices::Device> list = {{"a1b2", "Pixel"}, {"c3d4", "pixel 7"}};
  struct Case {
    const char* query;
    // When this is set, code and message aren't looked at.
    std::optional<std::string> id;  // none: fails
    int code = 0;
    std::string message{};
  };
  const Case cases[] = {
      {"pixel", "a1b2"},  // pass 2 wins over the prefix match of pass 3
      {"c3d4", "c3d4"},
      {"A1B2", "a1b2"},  // not exact, but a prefix once lower-cased
      {"PIXEL 7", "c3d4"},
      {"P", std::nullopt, exit_code::usage,
       "\"P\" matches more than one device: Pixel (a1b2), pixel 7 (c3d4)"},
      {"zz", std::nullopt, exit_code::failed, "no paired device matches \"zz\""},
  };
  // An empty query names no device, even the only one.
  ASSERT_FALSE(devices::resolve({{"a1b2", "Pixel"}}, "").ok());
  for (const Case& c : cases) {
    auto resolved = devices::resolve(list, c.query);
    if (c.id) {
      ASSERT_TRUE(resolved.ok()) << c.query;
      EXPECT_EQ(resolved->id, *c.id) << c.query;
      continue;
    }
    ASSERT_FALSE(resolved.ok()) << c.query;
    const CliError& error = resolved.error();
    // An ambiguous name is a usage error, which the person can mend by typing more; a name that
    // matches nothing is a plain failure.
    EXPECT_EQ(exit_code_of(error), c.code) << c.query;
    std::visit(
        [&](const auto& e) {
          // The visitor has to compile for every alternative of the variant, including one without
          // a text member. For such an alternative the message goes unchecked, and only the exit
          // code above is compared.
          if constexpr (requires { e.text; }) {
            EXPECT_EQ(e.text, c.message);
          }
        },
        error.what);
  }
}

// É and é differ in a UTF-8 byte outside ASCII, so lowering only A to Z would leave the two names
// unequal.
TEST(DeviceResolution, LowerCaseIsUnicodes) {
  const std::vector<devices::Device> list = {{"x1", "ÉCRAN"}};
  auto resolved = devices::resolve(list, "écran");
  ASSERT_TRUE(resolved.ok());
}

TEST(Stop, PidOrDash) {
  // Starts with the closing bracket, so that the two expectations differ in nothing but the pid.
  const char* tail = ") is stopping, and with it the terminal keeper and every terminal.\n";
  EXPECT_EQ(stop::text(as<control_ops::StopAnswer>({{"pid", 321}})),
            std::string("The host (pid 321") + tail);
  EXPECT_EQ(stop::text(as<control_ops::StopAnswer>(json::object())),
            std::string("The host (pid -") + tail);
}

TEST(Power, BothSwitches) {
  EXPECT_EQ(power::text(
                as<control_ops::PowerState>({{"keepDeviceAwake", true}, {"keepScreenOn", false}})),
            "Keep this device awake  on\n"
            "Keep the screen on      off\n");
  // The number 1 isn't taken for true: a value that is no boolean shows a dash, just like the
  // missing keepScreenOn, so the page doesn't claim a state the host never gave.
  EXPECT_EQ(power::text(as<control_ops::PowerState>({{"keepDeviceAwake", 1}})),
            "Keep this device awake  -\n"
            "Keep the screen on      -\n");
}

}  // namespace
}  // namespace cli
