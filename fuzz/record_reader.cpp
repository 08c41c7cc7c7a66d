// Any bytes given to the record reader give a value or an error text, never a
// crash; whatever reads must write and read back to the same text. Each input
// is read as a bare JSON value and as every record type the host reads. The
// same bytes also go, as raw text, through the helpers that take outside text
// beside the records: a folder's comparison key (a shell's working directory
// arrives as any bytes) and the check of relay addresses a client sends.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shared/codec/codec.hpp"
#include "shared/codec/utf8.hpp"
#include "shared/codec/value_tree.hpp"
#include "shared/models/account_device.hpp"
#include "shared/models/device.hpp"
#include "shared/models/overlay.hpp"
#include "shared/models/path_key.hpp"
#include "shared/models/port_bridge.hpp"
#include "shared/models/project.hpp"
#include "shared/models/scheme.hpp"
#include "shared/models/session.hpp"
#include "shared/models/shell.hpp"
#include "shared/models/text.hpp"

namespace {

// The device record is only read flattened into the stored device.
struct FlatDevice {
  models::AuthorizedDevice device;
  std::string public_key;
};

}  // namespace

template <>
struct codec::Describe<FlatDevice> {
  static constexpr std::string_view name = "StoredDevice";
  static constexpr auto fields = codec::Fields{
      codec::flatten(&FlatDevice::device),
      codec::field("publicKey", &FlatDevice::public_key).or_default(),
  };
};

namespace {

template <class T>
void check_same(const base::Result<T>& again, const std::string& compact) {
  if (!again.ok() || codec::to_text(*again) != compact) std::abort();
}

template <class T>
void read_as(const codec::Value& value) {
  auto read = codec::from_value<T>(value);
  if (!read.ok()) {
    if (read.error().empty()) std::abort();
    return;
  }
  std::string compact = codec::to_text(*read);
  check_same(codec::from_text<T>(compact), compact);
  check_same(codec::from_text<T>(codec::to_pretty(*read)), compact);
  check_same(codec::from_tree<T>(codec::to_tree(*read)), compact);
}

// The key is the path's own bytes less its trailing "/" (never a byte
// changed), and the folder is covered by a project at that very folder.
void check_path_key(std::string_view raw) {
  std::string key = models::path_key(raw);
  if (!key.empty() && key.back() == '/') std::abort();
  if (raw.substr(0, key.size()) != key) std::abort();
  if (raw.substr(key.size()).find_first_not_of('/') != std::string_view::npos) std::abort();
  models::Project temporary{"t", "t", std::string(raw), false, std::nullopt, false};
  if (!models::covers_path(temporary, raw)) std::abort();
}

// Each line is an entered address, the whole input the token: whatever is
// kept passes the check, once, at most eight, and the token is trimmed in
// front and at most 512 characters long.
void check_relays(std::string_view text) {
  std::vector<std::string> entered;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    entered.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  bool any_valid = false;
  for (const std::string& url : entered) {
    any_valid = any_valid || models::is_valid_relay_url(models::text::trim_white_space(url));
  }
  auto relays = models::OverlayRelays::custom(entered, std::string(text));
  if (relays.has_value() != any_valid) std::abort();
  if (!relays) return;
  if (relays->mode != "custom" || relays->urls.size() > models::OverlayRelays::kMaxUrls) {
    std::abort();
  }
  for (std::size_t i = 0; i < relays->urls.size(); ++i) {
    if (!models::is_valid_relay_url(relays->urls[i])) std::abort();
    for (std::size_t j = 0; j < i; ++j) {
      if (relays->urls[j] == relays->urls[i]) std::abort();
    }
  }
  if (relays->token) {
    std::string_view token = *relays->token;
    if (token.empty() || models::text::trim_white_space(token).data() != token.data()) std::abort();
    if (models::text::decode_lossy(token).size() > models::OverlayRelays::kMaxTokenChars) {
      std::abort();
    }
  }
  // The node's argument is JSON holding the mode and the addresses.
  auto argument = codec::parse(models::OverlayRelays::node_argument(*relays));
  if (!argument.ok() || argument->members().size() != 2) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_path_key(text);
  check_relays(text);
  auto value = codec::parse(text);
  if (!value.ok()) {
    if (value.error().empty()) std::abort();
    return 0;
  }
  std::string compact = codec::to_text(*value);
  auto again = codec::parse(compact);
  if (!again.ok() || codec::to_text(*again) != compact) std::abort();
  // As a value tree (how the attach client takes the host's lines), the
  // value is the one the tree's own parser makes of the same text.
  const nlohmann::json tree = codec::tree_of(codec::Value(*value));
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded() && tree != parsed) std::abort();
  std::string pretty = codec::to_pretty(*value);
  auto from_pretty = codec::parse(pretty);
  if (!from_pretty.ok() || codec::to_text(*from_pretty) != compact) std::abort();

  read_as<models::Project>(*value);
  read_as<models::TerminalSession>(*value);
  read_as<models::TaskbarProgress>(*value);
  read_as<models::TuiMode>(*value);
  read_as<FlatDevice>(*value);
  read_as<models::DeviceIdentity>(*value);
  read_as<models::PortBridge>(*value);
  read_as<models::PortBridgeStatus>(*value);
  read_as<models::DevicePortBridging>(*value);
  read_as<models::LauncherDraft>(*value);
  read_as<models::OverlayRelays>(*value);
  read_as<models::OverlayNodeStatus>(*value);
  read_as<models::AccountDevice>(*value);
  read_as<models::TerminalAnsiPalette>(*value);
  read_as<models::TerminalScheme>(*value);
  read_as<models::TerminalSchemeTable>(*value);
  return 0;
}
