// The control operations' records on any bytes: a request's arguments read
// as every operation reads them (an answer or a refusal with its text), and
// a host's answer read as every answer record, then written and read back
// to the same record; the pairing event's expiry read as a time and turned
// into a wait. Never a crash, never a wait past 302 s.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tuple>
#include <utility>

#include "host/control_handler/handler.hpp"
#include "host/control_handler/pairing.hpp"
#include "shared/codec/codec.hpp"
#include "shared/control_ops/call.hpp"
#include "shared/control_ops/table.hpp"
#include "shared/store/clock.hpp"

namespace {

template <class T>
void round_trip(const nlohmann::json& value) {
  auto read = control_ops::read_as<T>(value);
  if (!read) return;
  auto again = control_ops::read_as<T>(codec::to_tree(*read));
  if (!again || !(*again == *read)) std::abort();
}

template <std::size_t... I>
void every_answer(const nlohmann::json& value, std::index_sequence<I...>) {
  (round_trip<typename std::tuple_element_t<I, control_ops::op::All>::Answer>(value), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace std::chrono;
  const auto now = sys_days(year(2026) / 1 / 1);
  if (control_handler::pairing::wait_for(text, now) > seconds(302)) std::abort();
  (void)store::read_rfc3339(text);

  auto parsed = codec::parse(text);
  if (!parsed) return 0;
  nlohmann::json value;
  std::string error;
  if (!codec::Traits<nlohmann::json>::read(*parsed, value, error)) return 0;
  for (const auto& row : control_ops::table()) {
    if (auto refused = control_handler::refuse_args(row.op, value)) {
      if (refused->code != control::codes::invalid_args || refused->message.empty()) std::abort();
    }
  }
  every_answer(value, std::make_index_sequence<std::tuple_size_v<control_ops::op::All>>{});
  round_trip<control_ops::PairingEvent>(value);
  return 0;
}
