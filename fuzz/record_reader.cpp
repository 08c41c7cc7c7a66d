// Any bytes given to the record reader give a value or an error text, never a
// crash; whatever reads must write and read back to the same text. Each input
// is read as a bare JSON value and as every record type the host reads.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/models/account_device.hpp"
#include "host/models/device.hpp"
#include "host/models/overlay.hpp"
#include "host/models/port_bridge.hpp"
#include "host/models/project.hpp"
#include "host/models/scheme.hpp"
#include "host/models/session.hpp"
#include "host/models/shell.hpp"
#include "shared/codec/codec.hpp"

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
  static constexpr auto fields = std::tuple{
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = codec::parse(text);
  if (!value.ok()) {
    if (value.error().empty()) std::abort();
    return 0;
  }
  std::string compact = codec::to_text(*value);
  auto again = codec::parse(compact);
  if (!again.ok() || codec::to_text(*again) != compact) std::abort();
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
