// Store operations on projects, devices, push routes, refused grants and the
// authorized-keys text.
#include <gtest/gtest.h>

#include "shared/store/desktop_store.hpp"
#include "shared/store/store_fixture.hpp"

namespace {

using Ids = std::vector<std::string>;

// Drives a desktop store through its public calls and checks two things after each step: the state
// held in memory, and whether the call wrote the state file. Each test begins with its own fresh
// store, so no state passes between tests, while the order of calls inside a test matters because
// later checks build on earlier ones. project() and device() build plain records, and a device's
// key is handed to authorize_device separately. Changes return a result whose ok() must hold
// before its value is read.
models::Project project(std::string id, std::string path) {
  return models::Project{id, "name-" + id, std::move(path), true, std::nullopt, false};
}

// Reads the order of the saved projects themselves. project_order is checked apart from it,
// because that list may also hold ids that no saved project has.
Ids project_ids(const store::DesktopStore& s) {
  Ids ids;
  for (const auto& p : s.state().projects) ids.push_back(p.id);
  return ids;
}

// The key fields stay empty here, as authorize_device fills them from its second argument. The
// fixed last_seen_at gives the touch_device check a known old value to differ from.
models::AuthorizedDevice device(std::string id) {
  models::AuthorizedDevice d;
  d.id = std::move(id);
  d.name = "Phone";
  d.platform = "ios";
  d.added_at = d.last_seen_at = "2026-01-01T00:00:00+00:00";
  return d;
}

class Projects : public store_test::StoreTest {};

TEST_F(Projects, SaveRefusesAnotherProjectForTheSameFolderAndReplacesInPlace) {
  auto s = fresh_store();
  ASSERT_TRUE(s.save_project(project("A", "/home/ann/Proj/"), Ids{"A"}).ok());
  ASSERT_TRUE(s.save_project(project("B", "/other"), Ids{"A", "B"}).ok());
  // Letter case names another folder here; trailing separators do not.
  ASSERT_TRUE(s.save_project(project("L", "/home/ann/proj"), Ids{"A", "B", "L"}).ok());
  // Removing L leaves A and B as the saved projects for the conflict and order checks that follow.
  ASSERT_TRUE(s.remove_project("L").ok());
  for (const char* path : {"/home/ann/Proj", "\\\\?\\/home/ann/Proj//"}) {
    EXPECT_FALSE(writes_file([&] {
      // A failing ASSERT inside the lambda returns from the lambda alone, so the test body carries
      // on after it.
      auto refused = s.save_project(project("C", path), Ids{"A", "B", "C"});
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error(), "A project already exists for this folder.");
    }));
  }
  // Saving under A's own id is not a conflict with A's own folder. The record is replaced where it
  // stands, at index 0.
  auto renamed = project("A", "/home/ann/Proj");
  renamed.name = "Renamed";
  ASSERT_TRUE(s.save_project(renamed, Ids{"A", "B"}).ok());
  EXPECT_EQ(s.state().projects[0].name, "Renamed");
  EXPECT_EQ(project_ids(s), (Ids{"A", "B"}));

  // An order that misses a saved project puts it after the named ones.
  ASSERT_TRUE(s.save_project(project("C", "/c"), Ids{"C", "T", "C"}).ok());
  // The given order C, T, C lacks A and B, which are appended to give C, T, C, A, B. The project
  // list follows the first mention of each saved id, so it becomes C, A, B. A save keeps the
  // unknown T and the repeated C in project_order, where reorder_projects would refuse the repeat.
  EXPECT_EQ(project_ids(s), (Ids{"C", "A", "B"}));
  EXPECT_EQ(s.state().project_order, (Ids{"C", "T", "C", "A", "B"}));
}

TEST_F(Projects, ReorderChecksTheOrderFirst) {
  auto s = fresh_store();
  ASSERT_TRUE(s.save_project(project("A", "/a"), Ids{"A"}).ok());
  ASSERT_TRUE(s.save_project(project("B", "/b"), Ids{"A", "B"}).ok());
  struct Case {
    Ids order;
    const char* error;
  } refused[] = {{{"A", "A", "B"}, "Project order repeats a project."},
                 {{"A"}, "Project order does not match the saved projects."}};
  // The first order names both saved projects and is still refused for its repeat; the second
  // leaves out B. Neither refusal may touch the file.
  for (const Case& c : refused) {
    EXPECT_FALSE(writes_file([&] {
      auto r = s.reorder_projects(c.order);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }));
  }
  ASSERT_TRUE(s.reorder_projects(Ids{"B", "A"}).ok());
  EXPECT_EQ(project_ids(s), (Ids{"B", "A"}));
  EXPECT_EQ(s.state().project_order, (Ids{"B", "A"}));
  // An id that no saved project has, such as T, is accepted and kept as long as A and B are both
  // named.
  ASSERT_TRUE(s.reorder_projects(Ids{"B", "A", "T"}).ok());
  EXPECT_EQ(s.state().project_order, (Ids{"B", "A", "T"}));

  // Removal takes B out of the projects but leaves its id in project_order.
  ASSERT_TRUE(s.remove_project("B").ok());
  EXPECT_EQ(project_ids(s), (Ids{"A"}));
  EXPECT_EQ(s.state().project_order, (Ids{"B", "A", "T"}));
}

class Devices : public store_test::StoreTest {};

TEST_F(Devices, PairingAgainReplacesByIdOrKeyAndStartsClean) {
  auto s = fresh_store();
  ASSERT_TRUE(s.authorize_device(device("one"), {"ssh-ed25519 K1", "SHA256:k1"}).ok());
  ASSERT_TRUE(s.authorize_device(device("two"), {"ssh-ed25519 K2", "SHA256:k2"}).ok());
  // The token and account are set on "one" so that the later checks can show they are not carried
  // over to the entry that replaces it.
  ASSERT_EQ(s.set_device_push_token("one", "tok").value(), true);
  ASSERT_EQ(s.set_device_account("one", "acct").value(), true);
  // Same key under another id: the older entry goes, the new one is last.
  ASSERT_TRUE(s.authorize_device(device("three"), {"ssh-ed25519 K1", "SHA256:k1"}).ok());
  ASSERT_EQ(s.state().devices.size(), 2u);
  EXPECT_EQ(s.state().devices[0].device.id, "two");
  // A reference into the devices vector, good only until a call adds or removes a device. The last
  // use comes before revoke_device.
  const auto& last = s.state().devices[1];
  EXPECT_EQ(last.device.id, "three");
  // device() left the fingerprint empty, so this value came from the key argument.
  EXPECT_EQ(last.device.key_fingerprint, "SHA256:k1");
  EXPECT_EQ(last.public_key, "ssh-ed25519 K1");
  EXPECT_FALSE(last.push_token);
  EXPECT_FALSE(last.account);

  EXPECT_EQ(s.device_by_key("SHA256:k1"), &s.state().devices[1]);
  EXPECT_EQ(s.device_by_key(""), nullptr);
  // The fingerprint still matches after this, but an entry without a public key is not found by
  // key.
  s.state().devices[1].public_key.clear();
  EXPECT_EQ(s.device_by_key("SHA256:k1"), nullptr);

  ASSERT_TRUE(s.revoke_device("two").ok());
  EXPECT_EQ(s.state().devices.size(), 1u);
}

// The returned flag has two meanings. For the account, the name and the Android id hash it says
// whether the value changed; for the push token and port bridging it says whether the device was
// found, so a repeated value gives true without a write.
TEST_F(Devices, ChangesReportChangedOrFoundAndSaveOnlyWhenChanged) {
  auto s = fresh_store();
  ASSERT_TRUE(s.authorize_device(device("d"), {"ssh-ed25519 K", "SHA256:k"}).ok());

  EXPECT_FALSE(
      writes_file([&] { EXPECT_EQ(s.set_device_account("d", std::nullopt).value(), false); }));
  EXPECT_TRUE(writes_file([&] { EXPECT_EQ(s.set_device_account("d", "acct").value(), true); }));
  EXPECT_EQ(s.device_account("d"), "acct");
  EXPECT_EQ(s.device_account("nobody"), std::nullopt);

  // Nothing is left of this name once blanks and control characters are gone, so the old name
  // stays.
  EXPECT_FALSE(
      writes_file([&] { EXPECT_EQ(s.update_device_name("d", " \t\x01 ").value(), false); }));
  // The tab is dropped and the ends are trimmed, giving "MyPhone". Sending that cleaned form next
  // is therefore no change.
  EXPECT_TRUE(
      writes_file([&] { EXPECT_EQ(s.update_device_name("d", " My\tPhone ").value(), true); }));
  EXPECT_EQ(s.state().devices[0].device.name, "MyPhone");
  EXPECT_FALSE(
      writes_file([&] { EXPECT_EQ(s.update_device_name("d", "MyPhone").value(), false); }));

  // The first hash recorded stays: "h2" does not replace "h1".
  EXPECT_EQ(s.record_device_android_id_hash("d", "h1").value(), true);
  EXPECT_FALSE(
      writes_file([&] { EXPECT_EQ(s.record_device_android_id_hash("d", "h2").value(), false); }));
  EXPECT_EQ(s.state().devices[0].android_id_hash, "h1");

  EXPECT_TRUE(writes_file([&] { EXPECT_EQ(s.set_device_push_token("d", "tok").value(), true); }));
  // A copy, not a reference, so the comparison after the repeated token is against the earlier
  // time.
  const auto stamp = s.state().devices[0].push_token_updated_at;
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(stamp->ends_with("+00:00")) << *stamp;
  EXPECT_FALSE(writes_file([&] { EXPECT_EQ(s.set_device_push_token("d", "tok").value(), true); }));
  EXPECT_EQ(s.state().devices[0].push_token_updated_at, stamp);
  // Clearing the token clears its time stamp with it.
  EXPECT_EQ(s.set_device_push_token("d", std::nullopt).value(), true);
  EXPECT_FALSE(s.state().devices[0].push_token);
  EXPECT_FALSE(s.state().devices[0].push_token_updated_at);

  // A default bridging record equals what a newly paired device holds, so the device is found but
  // nothing is written.
  models::DevicePortBridging bridging;
  EXPECT_FALSE(
      writes_file([&] { EXPECT_EQ(s.set_device_port_bridging("d", bridging).value(), true); }));
  bridging.enabled = true;
  EXPECT_TRUE(
      writes_file([&] { EXPECT_EQ(s.set_device_port_bridging("d", bridging).value(), true); }));

  // An unknown id changes nothing and writes nothing.
  EXPECT_FALSE(writes_file([&] {
    EXPECT_EQ(s.set_device_push_grant("nobody", "g").value(), false);
    EXPECT_EQ(s.set_device_port_bridging("nobody", bridging).value(), false);
    EXPECT_TRUE(s.touch_device("nobody").ok());
  }));
  EXPECT_TRUE(writes_file([&] { EXPECT_TRUE(s.touch_device("d").ok()); }));
  EXPECT_NE(s.state().devices[0].device.last_seen_at, "2026-01-01T00:00:00+00:00");
}

TEST_F(Devices, PushRouteNeedsASealKeyAndPrefersTheGrant) {
  auto s = fresh_store();
  ASSERT_TRUE(s.authorize_device(device("d"), {"ssh-ed25519 K", "SHA256:k"}).ok());
  ASSERT_TRUE(s.set_device_push_token("d", "tok").ok());
  ASSERT_TRUE(s.set_device_push_grant("d", "grant").ok());
  // A token and a grant are both present, yet there is no route without the seal key.
  EXPECT_EQ(s.push_route_of("d"), std::nullopt);
  ASSERT_TRUE(s.set_device_push_seal_key("d", "seal").ok());
  EXPECT_EQ(s.push_route_of("d"), (store::PushRoute{models::PushVia::grant("grant"), "seal"}));
  // With the grant gone the route falls back to the token; with the token gone too, the seal key
  // alone gives no route.
  ASSERT_TRUE(s.set_device_push_grant("d", std::nullopt).ok());
  EXPECT_EQ(s.push_route_of("d"), (store::PushRoute{models::PushVia::token("tok"), "seal"}));
  ASSERT_TRUE(s.set_device_push_token("d", std::nullopt).ok());
  EXPECT_EQ(s.push_route_of("d"), std::nullopt);
  EXPECT_EQ(s.push_route_of("nobody"), std::nullopt);
}

TEST_F(Devices, RefusedGrantsKeepTheNewestFiftyDigests) {
  auto s = fresh_store();
  EXPECT_EQ(store::push_grant::grant_hash("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 51 grants against a limit of 50 push out the oldest, grant-0, which leaves grant-1 at the
  // front and grant-50 at the back.
  for (int i = 0; i < 51; ++i) ASSERT_TRUE(s.refuse_push_grant("grant-" + std::to_string(i)).ok());
  const auto& refused = s.state().network.refused_push_grants;
  ASSERT_EQ(refused.size(), 50u);
  EXPECT_EQ(refused.front(), store::push_grant::grant_hash("grant-1"));
  EXPECT_EQ(refused.back(), store::push_grant::grant_hash("grant-50"));
  EXPECT_FALSE(s.push_grant_refused("grant-0"));
  EXPECT_TRUE(s.push_grant_refused("grant-50"));
  // A grant that is already held is neither added again nor written.
  EXPECT_FALSE(writes_file([&] { ASSERT_TRUE(s.refuse_push_grant("grant-7").ok()); }));
  EXPECT_EQ(refused.size(), 50u);
  // The file holds digests only, so the text of a grant must not appear in it.
  EXPECT_EQ(store::to_file_text(s.state()).find("grant-7"), std::string::npos);

  // Unlike the device setters above, this one writes even when the name is the same as before.
  EXPECT_TRUE(writes_file([&] { ASSERT_TRUE(s.set_reported_host_name("box").ok()); }));
  EXPECT_TRUE(writes_file([&] { ASSERT_TRUE(s.set_reported_host_name("box").ok()); }));
  EXPECT_EQ(s.state().network.reported_host_name, "box");
}

TEST_F(Devices, AuthorizedKeysText) {
  auto s = fresh_store();
  const std::string header =
      "# Written by Quorvane, which rewrites it: each line is one paired\n"
      "# device's public key, and removing a line revokes that device. Add keys\n"
      "# for your own OpenSSH clients to user_authorized_keys beside this file.\n";
  EXPECT_EQ(s.authorized_keys(), header);
  // The device id becomes the comment after the key, reduced to ASCII letters, digits, dot,
  // underscore and hyphen. Spaces, brackets, the apostrophe, é and the slash drop out, which
  // leaves iPhoneAnnsx.1_2-3.
  ASSERT_TRUE(
      s.authorize_device(device("iPhone (Ann's) é/x.1_2-3"), {"ssh-ed25519 AAA", "SHA256:a"}).ok());
  // A device without a key is still authorized but gets no line.
  ASSERT_TRUE(s.authorize_device(device("nokey"), {"", "SHA256:b"}).ok());
  // A key text that would break its line gets none.
  ASSERT_TRUE(
      s.authorize_device(device("evil"), {"ssh-ed25519 B\ncert-authority X", "SHA256:c"}).ok());
  // The account CA's line follows the device lines and carries the cert-authority marker, which
  // tells OpenSSH to accept certificates signed by that key.
  ASSERT_TRUE(s.set_account_ca({"ssh-ed25519 CA", "SHA256:ca"}, "iPhone").ok());
  EXPECT_EQ(s.authorized_keys(), header +
                                     "ssh-ed25519 AAA quorvane:iPhoneAnnsx.1_2-3\n"
                                     "cert-authority ssh-ed25519 CA quorvane:account-ca\n");
}

}  // namespace
