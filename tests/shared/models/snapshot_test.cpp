// The host snapshot, the desktop window's state built on it, and the desktop
// events.
#include "shared/models/snapshot.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/codec/codec.hpp"
#include "shared/models/desktop_events.hpp"
#include "shared/models/desktop_state.hpp"

namespace {

using models::HostSnapshot;

// Sets enough for each always-written part of the snapshot to appear, and leaves the account
// devices, the sync flag and the overlay out. The window state tests build on the same values.
HostSnapshot small_snapshot() {
  HostSnapshot s;
  // The last three members are the key fingerprint, the account CA fingerprint and its refusal
  // flag. None of them appears in the text until the test below sets them.
  s.host = models::HostInfo{"h1", "Mac", "0.1.0", "macos", "", std::nullopt, false};
  s.projects = {models::Project{"p1", "Proj", "/a", true, std::nullopt, false}};
  s.desktop_active_session_ids = {"s1"};
  s.shells = {models::ShellProfile{"zsh", "zsh", "/bin/zsh", {"-l"}, std::nullopt}};
  s.default_shell_id = "zsh";
  s.completion_notice_threshold_ms = 60000;
  s.completion_notice_enabled = true;
  s.terminal_path_links = true;
  // The entry for d2 is added before d1 on purpose: the expected text has d1 first, so the order
  // must come from the keys and not from insertion.
  s.port_bridge_statuses["d2"] = {{"b2", models::PortBridgeState::offline, std::nullopt}};
  s.port_bridge_statuses["d1"] = {{"b1", models::PortBridgeState::active, std::nullopt}};
  // Present but with nothing set, which is written as an empty object. That differs from having no
  // file server, where the key is left out.
  s.file_server = models::FileServerInfo{};
  return s;
}

TEST(HostSnapshotRecord, CompactTextInTableOrder) {
  HostSnapshot s = small_snapshot();
  // The theme is written separately and pasted into the expected text, so this test fixes its
  // place in the snapshot without repeating its colours.
  const std::string theme = codec::to_text(s.terminal_theme);
  // Empty lists and false switches are written, so a reader finds them in each snapshot. Only the
  // optional parts disappear when they are not set.
  EXPECT_EQ(codec::to_text(s),
            R"({"host":{"id":"h1","name":"Mac","version":"0.1.0","os":"macos"},)"
            R"("projects":[{"id":"p1","name":"Proj","path":"/a","persistent":true}],)"
            R"("sessions":[],"devices":[],"desktopActiveSessionIds":["s1"],)"
            R"("lookHereSessionIds":[],"shells":[{"id":"zsh","name":"zsh",)"
            R"("executable":"/bin/zsh","args":["-l"]}],"defaultShellId":"zsh",)"
            R"("terminalTheme":)" +
                theme +
                R"(,"completionNoticeThresholdMs":60000,"completionNoticeEnabled":true,)"
                R"("mobileCompletionNoticeEnabled":false,"keepDeviceAwake":false,)"
                R"("keepScreenOn":false,"terminalPathLinks":true,"confirmCloseRunning":false,)"
                R"("confirmCloseRunningMobile":false,"forwardTerminalNotices":false,)"
                R"("portBridgeStatuses":{"d1":[{"bridgeId":"b1","state":"active"}],)"
                R"("d2":[{"bridgeId":"b2","state":"offline"}]},"fileServer":{}})");

  // The second half turns on what the first left out and removes the file server, to show where
  // each optional key stands.
  s.host.key_fingerprint = "SHA256:h";
  s.host.account_ca_fingerprint = "SHA256:ca";
  s.host.account_ca_refused = true;
  // A device with nothing known about it writes its unknown values as null, unlike the host's
  // optional keys, which are left out.
  s.account_devices = {models::AccountDevice{}};
  s.sync_debug = true;
  s.overlay = models::HostOverlay{"e", models::OverlayRelays::public_relays(), std::nullopt};
  s.file_server.reset();
  std::string text = codec::to_text(s);
  // Cuts the text just before the projects key, leaving the opening brace and the whole host
  // object. The new host keys must follow os in this order.
  EXPECT_EQ(text.substr(0, text.find(",\"projects\"")),
            R"({"host":{"id":"h1","name":"Mac","version":"0.1.0","os":"macos",)"
            R"("keyFingerprint":"SHA256:h","accountCaFingerprint":"SHA256:ca",)"
            R"("accountCaRefused":true})");
  // Runs from the account devices to the end of the text, so it also shows that nothing follows
  // the overlay and that fileServer is gone.
  EXPECT_EQ(text.substr(text.find(",\"accountDevices\"")),
            R"(,"accountDevices":[{"deviceId":null,"name":null,"platform":null,"lastSeenAt":null,)"
            R"("pairedHere":false,"enrolledHere":false,"reachableHere":false}],)"
            R"("portBridgeStatuses":{"d1":[{"bridgeId":"b1","state":"active"}],)"
            R"("d2":[{"bridgeId":"b2","state":"offline"}]},"syncDebug":true,)"
            R"("overlay":{"endpointId":"e","relays":{"mode":"public","urls":[]}}})");
}

// A configured time is shown as the nearest offered step, and a tie goes to the lower one. 90000
// lies 30000 from both 60000 and 120000 and gives 60000, while 90001 gives 120000.
TEST(HostSnapshotRecord, ThresholdShownAsTheNearestStep) {
  // Besides the ties, the cases cover both ends: 0 and 10 give the lowest step, 5000, and the
  // largest 64-bit value gives the highest, 3600000. That last case would expose a distance
  // calculation that overflows.
  struct Case {
    std::uint64_t configured;
    std::uint64_t shown;
  } cases[] = {
      {45000, 30000}, {100000, 120000}, {10, 5000},         {10000000, 3600000},
      {0, 5000},      {6500, 5000},     {6501, 8000},       {60000, 60000},
      {90000, 60000}, {90001, 120000},  {2700000, 1800000}, {UINT64_MAX, 3600000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(models::completion_notice_step(c.configured), c.shown) << c.configured;
  }
}

// The small snapshot with the window's own values around it. The current project, the selected
// session, the resume list and the account stay unset, so the tests can show how each is written
// when absent.
models::DesktopState window_state() {
  models::DesktopState state;
  state.snapshot = small_snapshot();
  state.follow_working_directory = true;
  state.remote_access.status = models::OverlayStatus::unpaired;
  state.remote_access.relays = "public";
  // By position: the state, the port, whether it is reachable and whether to prompt.
  state.firewall = {models::FirewallState::allowed, 47831, true, false};
  state.crash_reports = true;
  // Dereferenced without a check because the text is a fixed, valid literal. Its keys are out of
  // alphabetical order so that the sorting in the tree can be seen.
  state.desktop_prefs = *codec::parse(R"({"theme":"dark","migrated":true})");
  return state;
}

// The snapshot's keys stand beside the window's in one object, with no snapshot key around them. A
// key added to either record has to be added to this list if it is written by default.
TEST(DesktopStateRecord, SnapshotFlattenedThenWindowKeys) {
  nlohmann::json tree = codec::to_tree(window_state());
  std::vector<std::string> keys;
  // The tree iterates in key order, so the expected list is alphabetical and does not show which
  // of the two records a key came from.
  for (auto it = tree.begin(); it != tree.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"completionNoticeEnabled",
                                            "completionNoticeThresholdMs",
                                            "confirmCloseRunning",
                                            "confirmCloseRunningMobile",
                                            "crashReports",
                                            "currentProjectId",
                                            "currentProjectOrigin",
                                            "defaultShellId",
                                            "desktopActiveSessionIds",
                                            "desktopPrefs",
                                            "devices",
                                            "fileServer",
                                            "firewall",
                                            "followWorkingDirectory",
                                            "forwardTerminalNotices",
                                            "host",
                                            "isDefaultTerminal",
                                            "keepDeviceAwake",
                                            "keepScreenOn",
                                            "lookHereSessionIds",
                                            "mobileCompletionNoticeEnabled",
                                            "openProjectsInNewWindows",
                                            "portBridgeStatuses",
                                            "projects",
                                            "remoteAccess",
                                            "sessions",
                                            "shells",
                                            "syncDebug",
                                            "systemPrefersDark",
                                            "terminalPathLinks",
                                            "terminalTheme"}));
  // Without a current project the key is still there with null, whereas the selected session, the
  // resume list and the account have no key at all.
  EXPECT_TRUE(tree["currentProjectId"].is_null());
  EXPECT_EQ(tree["currentProjectOrigin"], "user");
  // The snapshot leaves this key out when its flag is false, so the value here comes from the
  // window's own flag.
  EXPECT_EQ(tree["syncDebug"], false);
  EXPECT_EQ(tree["fileServer"].dump(), "{}");
  EXPECT_EQ(tree["desktopPrefs"].dump(), R"({"migrated":true,"theme":"dark"})");
  EXPECT_EQ(tree["remoteAccess"].dump(), R"({"relays":"public","status":"unpaired"})");
  EXPECT_EQ(tree["firewall"].dump(),
            R"({"port":47831,"prompt":false,"reachable":true,"state":"allowed"})");
  EXPECT_EQ(tree["host"].dump(), R"({"id":"h1","name":"Mac","os":"macos","version":"0.1.0"})");
}

// Both records write syncDebug, so the order of writing matters: the window's value has to be
// stored after the snapshot's keys.
TEST(DesktopStateRecord, WindowsOwnSyncDebugWinsAndOptionalKeysAppear) {
  models::DesktopState state = window_state();
  state.snapshot.sync_debug = true;  // the snapshot writes it, the window's value replaces it
  state.sync_debug = false;
  state.current_project_id = "p1";
  state.current_project_origin = models::ProjectOrigin::host;
  state.selected_session_id = "s1";
  state.resume = models::ResumeState{{"s1", "s2"}};
  state.account_id = "acct";
  nlohmann::json tree = codec::to_tree(state);
  EXPECT_EQ(tree["syncDebug"], false);
  EXPECT_EQ(tree["currentProjectOrigin"], "host");
  EXPECT_EQ(tree["selectedSessionId"], "s1");
  EXPECT_EQ(tree["resume"].dump(), R"({"sessionIds":["s1","s2"]})");
  EXPECT_EQ(tree["accountId"], "acct");
  // The optional snapshot parts stay out of the flattened form too; they do not turn into null.
  EXPECT_FALSE(tree.contains("accountDevices"));
  EXPECT_FALSE(tree.contains("overlay"));
  // The opposite pair of values. Together with the case above it shows that the window's flag
  // replaces the snapshot's; combining the two flags would have given true both times.
  state.sync_debug = true;
  state.snapshot.sync_debug = false;
  EXPECT_EQ(codec::to_tree(state)["syncDebug"], true);
}

// Checks each event as a value tree, so the expected texts have sorted keys whatever the order of
// the members.
TEST(DesktopEvents, ValueTrees) {
  using models::TaskbarProgress;
  using models::TaskbarState;
  // The trees are built while the list is filled, which lets events of different types share one
  // loop. A cleared taskbar is written out in its event, although a session record leaves it out,
  // and a completion without a body has no body key.
  struct Case {
    nlohmann::json tree;
    const char* text;
  } cases[] = {
      {codec::to_tree(models::FocusSessionEvent{"p", "s", models::TabPull::when_focused}),
       R"({"projectId":"p","pull":"whenFocused","sessionId":"s"})"},
      {codec::to_tree(models::TerminalGridEvent{"s", 80, 24, 1024}),
       R"({"cols":80,"offset":1024,"rows":24,"sessionId":"s"})"},
      {codec::to_tree(models::TerminalTuiModeEvent{"s", models::TuiMode::fullscreen, 7}),
       R"({"mode":"fullscreen","offset":7,"sessionId":"s"})"},
      {codec::to_tree(models::TerminalActivityEvent{"s", models::SessionActivity::active, "T"}),
       R"({"activity":"active","sessionId":"s","since":"T"})"},
      {codec::to_tree(models::TerminalTaskbarEvent{"s", TaskbarProgress::clear(), "T"}),
       R"({"sessionId":"s","since":"T","taskbar":{"state":"clear"}})"},
      {codec::to_tree(models::TerminalTaskbarEvent{"s", {TaskbarState::error, 3}, "T"}),
       R"({"sessionId":"s","since":"T","taskbar":{"progress":3,"state":"error"}})"},
      {codec::to_tree(
           models::TerminalCompletionEvent{"n", "s", "p", "make", "A", "B", std::nullopt}),
       R"({"finishedAt":"B","noticeId":"n","projectId":"p","sessionId":"s","startedAt":"A",)"
       R"("title":"make"})"},
      {codec::to_tree(models::TerminalCompletionEvent{"n", "s", "p", "make", "A", "B", "done"}),
       R"({"body":"done","finishedAt":"B","noticeId":"n","projectId":"p","sessionId":"s",)"
       R"("startedAt":"A","title":"make"})"},
      {codec::to_tree(models::TerminalNoticeClearEvent{{"s1", "s2"}}),
       R"({"sessionIds":["s1","s2"]})"},
      {codec::to_tree(models::PendingNoticeSummary{"n", "s", "p", "Proj", "zsh", "make", "A", "B",
                                                   std::nullopt}),
       R"({"finishedAt":"B","noticeId":"n","projectId":"p","projectName":"Proj",)"
       R"("sessionId":"s","startedAt":"A","tabName":"zsh","title":"make"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.tree.dump(), c.text);
  // These names are plain constants that the trees do not contain, so they need checks of their
  // own. Changing one would not affect any case above.
  EXPECT_EQ(models::TerminalTaskbarEvent::kEvent, "desktop-taskbar");
  EXPECT_EQ(models::FocusSessionEvent::kEvent, "desktop-focus-session");
}

}  // namespace
