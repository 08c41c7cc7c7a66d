// The bytes of `authorized_keys` and `pairing.json` as the gate finds them
// on disk, written from a real store and a grant table.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gate_files_fixture.hpp"
#include "shared/store/desktop_store.hpp"

namespace gate_files_test {
namespace {

// Compared byte for byte. The final newline matters, since expected key lines are appended
// straight after it.
const std::string kHeader =
    "# Written by Quorvane, which rewrites it: each line is one paired\n"
    "# device's public key, and removing a line revokes that device. Add keys\n"
    "# for your own OpenSSH clients to user_authorized_keys beside this file.\n";

// Sets just the id and the key; the other fields keep their defaults.
store::StoredDevice stored(std::string id, std::string public_key) {
  store::StoredDevice device;
  device.device.id = std::move(id);
  device.public_key = std::move(public_key);
  return device;
}

class Contents : public GateFilesTest {
 protected:
  // The base class is built before this member, so root() already names the test's own folder.
  store::DesktopStore store_{root() / "quorvane.json", store::StoredState{}};

  // Takes the text from the store as it is now, writes it and reads it back from disk. Calling it
  // again after changing the store shows the new state.
  std::string written_keys() {
    files_.write(files_.authorized_keys(store_));
    return file("authorized_keys");
  }

  // A template, so that a vector of pairs can fix the table order and a map can be passed too.
  template <class Grants>
  std::string written_window(const Grants& grants, std::int64_t now_ms) {
    files_.write(files_.pairing_window(grants, now_ms));
    return file("pairing.json");
  }
};

TEST_F(Contents, NoDevicesGivesTheThreeCommentLines) {
  EXPECT_EQ(written_keys(), kHeader);
}

TEST_F(Contents, DevicesInStoreOrderWithTheirIdsCleaned) {
  auto& devices = store_.state().devices;
  devices.push_back(stored("phone-2", "ssh-ed25519 AAAAC3Nza2"));
  // A device without a key gets no line at all, not a line holding just its id.
  devices.push_back(stored("nokey", ""));
  // The apostrophe, spaces, é and slash are dropped while letters, digits, dot and underscore
  // stay, giving Annsphonex.1_2.
  devices.push_back(stored("Ann's phone é/x.1_2", "ssh-ed25519 AAAAC3Nza1"));
  // A tab, a zero-width space and a space clean down to nothing. The key is still written, with a
  // bare "quorvane:" after it.
  devices.push_back(stored("\t\xE2\x80\x8B ", "ecdsa-sha2-nistp256 AAAAE2"));
  // A key that would break its line (and so write a line of its own) gets none.
  devices.push_back(stored("evil", "ssh-ed25519 X\ncert-authority ssh-ed25519 Y"));
  EXPECT_EQ(written_keys(), kHeader +
                                "ssh-ed25519 AAAAC3Nza2 quorvane:phone-2\n"
                                "ssh-ed25519 AAAAC3Nza1 quorvane:Annsphonex.1_2\n"
                                "ecdsa-sha2-nistp256 AAAAE2 quorvane:\n");
}

TEST_F(Contents, AccountAuthorityIsTheLastLineWhileInstalled) {
  store_.state().devices.push_back(stored("one", "ssh-ed25519 K1"));
  // Of these four values just the first, the key, appears in the file.
  store_.state().account_ca =
      store::StoredAccountCa{"ssh-ed25519 CAKEY", "SHA256:ca", "2026-01-01T00:00:00Z", "one"};
  EXPECT_EQ(written_keys(), kHeader +
                                "ssh-ed25519 K1 quorvane:one\n"
                                "cert-authority ssh-ed25519 CAKEY quorvane:account-ca\n");

  // Removing the authority must take its line out at the next write and leave the device's line in
  // place.
  store_.state().account_ca.reset();
  EXPECT_EQ(written_keys(), kHeader + "ssh-ed25519 K1 quorvane:one\n");
}

// SHA-256 of "abc" and of the empty text.
constexpr std::string_view kAbcHash =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST_F(Contents, PairingWindowTable) {
  using Grants = std::vector<std::pair<std::string, std::int64_t>>;
  // 2026-01-01T00:00:00Z in milliseconds. A fixed time passed in keeps the rows independent of the
  // real clock.
  const std::int64_t now = 1'767'225'600'000;
  struct Case {
    const char* what;
    Grants grants;
    std::int64_t now_ms;
    std::string file;
  };
  const std::string abc(kAbcHash);
  const std::string empty(kEmptyHash);
  // A grant is kept while its expiry is not below the current time: one equal to now stays, now -
  // 1 goes. The same comparison holds below zero, where at -4 the expiry -5 is dropped and -3
  // kept. With no grant left the file still holds an empty list.
  const Case cases[] = {
      {"no grant", {}, now, R"({"grants":[]})"},
      {"only expired grants", {{"abc", now - 1}, {"", now - 300'000}}, now, R"({"grants":[]})"},
      {"expiring this very millisecond",
       {{"abc", now}},
       now,
       R"({"grants":[{"hash":")" + abc + R"(","expiresAtMs":1767225600000}]})"},
      {"open and expired, in table order",
       {{"", now + 300'000}, {"old", now - 1}, {"abc", now + 1}},
       now,
       R"({"grants":[{"hash":")" + empty + R"(","expiresAtMs":1767225900000},{"hash":")" + abc +
           R"(","expiresAtMs":1767225600001}]})"},
      {"negative times",
       {{"abc", -5}, {"", -3}},
       -4,
       R"({"grants":[{"hash":")" + empty + R"(","expiresAtMs":-3}]})"},
  };
  // The rows share one file in the same folder, so each write must fully replace the row before
  // it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(written_window(c.grants, c.now_ms), c.file);
  }
}

// The map is the shape the host's grant table is likely to take; only the
// digests of its tokens reach the gate.
TEST_F(Contents, TokensNeverReachTheFile) {
  // The map iterates by token, so "abc" comes first although it expires later; at time 0 both
  // grants are still open.
  const std::map<std::string, std::int64_t> grants{{"abc", 20}, {"secret-token-one", 10}};
  const std::string text = written_window(grants, 0);
  EXPECT_EQ(text.find("secret-token-one"), std::string::npos);
  // The search above would also pass on an empty file; comparing the whole text proves that both
  // grants were written, as digests.
  EXPECT_EQ(text,
            R"({"grants":[{"hash":")" + std::string(kAbcHash) + R"(","expiresAtMs":20},{"hash":")" +
                store::push_grant::grant_hash("secret-token-one") + R"(","expiresAtMs":10}]})");
}

}  // namespace
}  // namespace gate_files_test
