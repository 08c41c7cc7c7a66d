// Store operations on the account authority, certificate refusals, the
// theme, the window preferences, resets, the window geometry and launchers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "shared/store/desktop_store.hpp"
#include "shared/store/store_fixture.hpp"

namespace {

using Ids = std::vector<std::string>;

// Adds nothing to StoreTest. The tests lean on its writes_file, which runs a callback and answers
// whether the state file was written meanwhile, so "no change" can be told apart from "saved the
// same thing again".
class Authority : public store_test::StoreTest {};

TEST_F(Authority, InstallingTheSameKeyTwiceKeepsTheFirstRecord) {
  auto s = fresh_store();
  // With no authority stored, clearing is a success whose value is false: the value tells whether
  // anything changed, and a false goes with no save.
  EXPECT_FALSE(writes_file([&] { EXPECT_EQ(s.clear_account_ca().value(), false); }));
  EXPECT_EQ(s.set_account_ca({"ssh-ed25519 A", "SHA256:a"}, "phone").value(), true);
  // A copy, not a reference: the comparison after the second install would otherwise compare the
  // record with itself.
  const store::StoredAccountCa first = *s.state().account_ca;
  EXPECT_EQ(first.installed_by, "phone");
  // The time must carry the offset +00:00, so a trailing Z fails. A fraction is optional but has
  // 3, 6 or 9 digits: .120 passes, .12 does not.
  EXPECT_TRUE(std::regex_match(
      first.installed_at,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << first.installed_at;
  // Only the installer differs here, and that is not a change: "phone" stays on record and nothing
  // is saved.
  EXPECT_FALSE(writes_file([&] {
    EXPECT_EQ(s.set_account_ca({"ssh-ed25519 A", "SHA256:a"}, "tablet").value(), false);
  }));
  EXPECT_EQ(*s.state().account_ca, first);
  // A different key replaces the whole record, so the installer becomes "tablet" as well.
  EXPECT_EQ(s.set_account_ca({"ssh-ed25519 B", "SHA256:b"}, "tablet").value(), true);
  EXPECT_EQ(s.state().account_ca->public_key, "ssh-ed25519 B");
  EXPECT_EQ(s.state().account_ca->installed_by, "tablet");
  // Set directly in memory to show that clearing drops the stored key but leaves this flag
  // standing; the two are independent.
  s.state().account_ca_refused = true;
  EXPECT_EQ(s.clear_account_ca().value(), true);
  EXPECT_FALSE(s.state().account_ca);
  EXPECT_TRUE(s.state().account_ca_refused);
}

TEST_F(Authority, RefusalsAreHeldOnceAndSavedOnlyWhenChanged) {
  auto s = fresh_store();
  ASSERT_TRUE(s.refuse_certificates("a").ok());
  // Repeating a refusal succeeds without a save. ok() means the id is refused now, not that this
  // call added it.
  EXPECT_FALSE(writes_file([&] { ASSERT_TRUE(s.refuse_certificates("a").ok()); }));
  ASSERT_TRUE(s.refuse_certificates("b").ok());
  ASSERT_TRUE(s.refuse_certificates("c").ok());
  // Ids stay in the order they were refused, and "a" appears once although it was passed twice.
  EXPECT_EQ(s.state().refused_certificates, (Ids{"a", "b", "c"}));
  EXPECT_TRUE(s.certificate_refused("b"));
  // Ids match by exact case.
  EXPECT_FALSE(s.certificate_refused("B"));
  EXPECT_FALSE(writes_file([&] { ASSERT_TRUE(s.allow_certificates("zz").ok()); }));
  EXPECT_FALSE(writes_file([&] {
    // The value counts the ids actually removed. An empty list and a list of unknown ids both give
    // 0, and then nothing is saved.
    EXPECT_EQ(s.forget_refusals(Ids{}).value(), 0u);
    EXPECT_EQ(s.forget_refusals(Ids{"x", "y"}).value(), 0u);
  }));
  // Of the three ids passed, "c" and "a" are held and "q" is not, so the count is 2 and "b"
  // remains. The order of the argument does not matter.
  EXPECT_TRUE(writes_file([&] { EXPECT_EQ(s.forget_refusals(Ids{"c", "a", "q"}).value(), 2u); }));
  EXPECT_EQ(s.state().refused_certificates, (Ids{"b"}));
  ASSERT_TRUE(s.allow_certificates("b").ok());
  EXPECT_TRUE(s.state().refused_certificates.empty());
}

TEST_F(Authority, RemovalNeedsRefusalUnlessTheDeviceIsStoredWithoutAccount) {
  auto s = fresh_store();
  // Nothing is stored under "d" yet, and an id the store does not know needs a refusal.
  EXPECT_TRUE(s.removal_needs_refusal("d"));
  models::AuthorizedDevice d;
  d.id = "d";
  // Set to another value on purpose: admission must overwrite it with "certificate", and must take
  // the fingerprint from the key argument, since d has none of its own.
  d.via = "paired";
  ASSERT_TRUE(s.admit_certificate_device(d, {"ssh-ed25519 K", "SHA256:k"}).ok());
  EXPECT_EQ(s.state().devices[0].device.via, "certificate");
  EXPECT_EQ(s.state().devices[0].device.key_fingerprint, "SHA256:k");
  EXPECT_FALSE(s.removal_needs_refusal("d"));
  EXPECT_TRUE(s.removal_needs_refusal("other"));
  // The device is still stored; gaining an account is enough to turn the answer back to true.
  ASSERT_TRUE(s.set_device_account("d", "acct").ok());
  EXPECT_TRUE(s.removal_needs_refusal("d"));
}

class Choices : public store_test::StoreTest {};

TEST_F(Choices, ThemeAlwaysSavesAndKeepsAnAbsentFlag) {
  auto s = fresh_store();
  // The flag starts as true so that the nullopt below has something to keep; a default of false
  // would prove nothing.
  ASSERT_TRUE(s.set_terminal_theme("dark-x", "light-y", true).ok());
  EXPECT_TRUE(writes_file(
      [&] { ASSERT_TRUE(s.set_terminal_theme("dark-z", "light-y", std::nullopt).ok()); }));
  EXPECT_EQ(s.state().settings.terminal_dark_scheme_id, "dark-z");
  EXPECT_TRUE(s.state().settings.terminal_high_contrast);
  // Identical values are written again. set_desktop_prefs differs: it skips the save when nothing
  // changes.
  EXPECT_TRUE(
      writes_file([&] { ASSERT_TRUE(s.set_terminal_theme("dark-z", "light-y", true).ok()); }));
}

TEST_F(Choices, PrefsPatchesSetButNeverClear) {
  auto s = fresh_store();
  store::DesktopPrefsPatch patch;
  EXPECT_FALSE(writes_file([&] { EXPECT_EQ(s.set_desktop_prefs(patch).value(), false); }));
  patch.theme = "light";
  patch.split = nlohmann::json{{"a", 1}};
  EXPECT_TRUE(writes_file([&] { EXPECT_EQ(s.set_desktop_prefs(patch).value(), true); }));
  // The same values again, with the number written as a float: no change.
  patch.split = nlohmann::json{{"a", 1.0}};
  EXPECT_FALSE(writes_file([&] { EXPECT_EQ(s.set_desktop_prefs(patch).value(), false); }));
  // A null in the tree counts as absent, not as a request to clear: theme stays "light" while zoom
  // becomes 150.
  auto from_tree =
      store::DesktopPrefsPatch::from_tree(nlohmann::json{{"theme", nullptr}, {"zoom", 150}});
  ASSERT_TRUE(from_tree.ok()) << from_tree.error();
  EXPECT_EQ(s.set_desktop_prefs(*from_tree).value(), true);
  EXPECT_EQ(s.state().desktop_prefs.theme, "light");
  EXPECT_EQ(s.state().desktop_prefs.zoom, 150);
  // Ordinary changes do not set the migrated mark, so a later migration is still accepted.
  EXPECT_FALSE(s.state().desktop_prefs.migrated);

  store::DesktopPrefsPatch bad;
  bad.zoom = 300;
  EXPECT_FALSE(writes_file([&] {
    // An invalid value is an error, unlike the value false, which means a valid patch that changed
    // nothing.
    auto r = s.set_desktop_prefs(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "300% is not a zoom");
  }));
}

TEST_F(Choices, MigrationHappensOnceAndAResetOfPrefsCountsAsOne) {
  auto s = fresh_store();
  store::DesktopPrefsPatch bad;
  bad.zoom = 300;
  // A rejected patch must not use up the one migration, so the mark stays false and a later
  // attempt can succeed.
  EXPECT_FALSE(s.migrate_desktop_prefs(bad).ok());
  EXPECT_FALSE(s.state().desktop_prefs.migrated);
  // Even an empty patch completes the migration: the mark itself is the change that gets saved.
  EXPECT_TRUE(writes_file([&] { EXPECT_EQ(s.migrate_desktop_prefs({}).value(), true); }));
  store::DesktopPrefs migrated;
  migrated.migrated = true;
  EXPECT_EQ(s.state().desktop_prefs, migrated);
  // The same patch that failed above now gives false without an error, because the mark is
  // consulted before the zoom is judged.
  EXPECT_FALSE(writes_file([&] { EXPECT_EQ(s.migrate_desktop_prefs(bad).value(), false); }));

  auto t = fresh_store();
  store::DesktopPrefsPatch patch;
  patch.theme = "dark";
  patch.tab_shortcuts = true;
  ASSERT_TRUE(t.set_desktop_prefs(patch).ok());
  // The reset drops theme and shortcuts but sets the mark, so the migration tried next is declined
  // and cannot bring the old choices back.
  ASSERT_TRUE(t.reset(store::ResetScope::prefs).ok());
  EXPECT_EQ(t.state().desktop_prefs, migrated);
  EXPECT_EQ(t.migrate_desktop_prefs(patch).value(), false);
  // Choices that are not set are left out of the text instead of being written as null; the search
  // string also pins the two-space indentation.
  EXPECT_NE(store::to_file_text(t.state()).find("\"desktopPrefs\": {\n    \"migrated\": true\n  }"),
            std::string::npos);
}

TEST_F(Choices, ResetByScopeLeavesExactlyWhatItShould) {
  // Builds a new store for each scope with a non-default value in every area, so that one reset
  // cannot affect the next check. The changes are made in memory only.
  auto changed = [&] {
    auto s = fresh_store();
    s.state().settings.port = 50000;
    s.state().settings.crash_reports = false;
    s.state().settings.default_shell_id = "zsh";
    s.state().desktop_prefs.zoom = 90;
    s.state().window_geometry = store::WindowGeometry{1, 2, 3, 4, false};
    s.state().launchers.push_back(store::Launcher{"launcher-x", "n", "c", "zsh"});
    return s;
  };
  for (auto scope : {store::ResetScope::settings, store::ResetScope::prefs,
                     store::ResetScope::geometry, store::ResetScope::all}) {
    auto s = changed();
    // The covers_ answers of r supply the expected values below, which lets one body check all
    // four scopes.
    const store::ResetScope r(scope);
    EXPECT_TRUE(writes_file([&] { ASSERT_TRUE(s.reset(r).ok()); })) << r.text();
    const auto& st = s.state();
    // The port and the launchers survive every scope, including settings and all.
    EXPECT_EQ(st.settings.port, 50000);
    // The value was set to false and its default is true, so it equals covers_settings() directly.
    EXPECT_EQ(st.settings.crash_reports, r.covers_settings());
    EXPECT_EQ(st.settings.default_shell_id, r.covers_settings() ? "powershell" : "zsh");
    EXPECT_EQ(st.desktop_prefs.zoom.has_value(), !r.covers_prefs());
    EXPECT_EQ(st.desktop_prefs.migrated, r.covers_prefs());
    EXPECT_EQ(st.window_geometry.has_value(), !r.covers_geometry());
    EXPECT_EQ(st.launchers.size(), 1u);
  }
  // A reset saves even when there is nothing to clear.
  auto empty = fresh_store();
  EXPECT_TRUE(writes_file([&] { ASSERT_TRUE(empty.reset(store::ResetScope::geometry).ok()); }));
}

TEST_F(Choices, GeometryIsWrittenOnlyWhenItChanges) {
  auto s = fresh_store();
  // A fresh store has no geometry, so clearing it is no change.
  EXPECT_FALSE(writes_file([&] { ASSERT_TRUE(s.set_window_geometry(std::nullopt).ok()); }));
  const store::WindowGeometry g{1, 2, 800, 600, false};
  EXPECT_TRUE(writes_file([&] { ASSERT_TRUE(s.set_window_geometry(g).ok()); }));
  EXPECT_FALSE(writes_file([&] { ASSERT_TRUE(s.set_window_geometry(g).ok()); }));
  EXPECT_TRUE(writes_file([&] { ASSERT_TRUE(s.set_window_geometry(std::nullopt).ok()); }));
}

TEST_F(Choices, LaunchersGetNewIdsAndKeepTheirPlace) {
  auto s = fresh_store();
  // An empty id asks for a new launcher. Saving the same draft twice gives two entries with
  // different ids; equal contents are not merged.
  store::Launcher draft{"", "Logs", "tail -f x", "bash"};
  auto first = s.save_launcher(draft);
  auto second = s.save_launcher(draft);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  // The prefix is followed by a version 4 UUID: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      *first,
      std::regex("launcher-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *first;

  // A known id replaces that entry where it stands, here index 0, and the same id comes back.
  store::Launcher changed{*first, "Renamed", "tail -f y", "zsh"};
  EXPECT_EQ(s.save_launcher(changed).value(), *first);
  EXPECT_EQ(s.state().launchers[0], changed);

  EXPECT_FALSE(writes_file([&] {
    // An id that is filled in but not in the list is an error; it is not added as a new launcher.
    auto missing = s.save_launcher(store::Launcher{"launcher-gone", "n", "c", "bash"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "That launcher no longer exists.");
  }));

  // Deleting the launcher that serves as default shell must not leave a dangling id, so the
  // setting falls back to "powershell".
  s.state().settings.default_shell_id = *first;
  ASSERT_TRUE(s.delete_launcher(*first).ok());
  EXPECT_EQ(s.state().launchers.size(), 1u);
  EXPECT_EQ(s.state().settings.default_shell_id, "powershell");
  // No launcher has this id, so the list keeps its one entry, yet a default shell naming it is
  // still put back and saved.
  s.state().settings.default_shell_id = "not-a-launcher";
  EXPECT_TRUE(writes_file([&] { ASSERT_TRUE(s.delete_launcher("not-a-launcher").ok()); }));
  EXPECT_EQ(s.state().settings.default_shell_id, "powershell");
  EXPECT_EQ(s.state().launchers.size(), 1u);
}

}  // namespace
