// What an attach client reads from outside, byte by byte: the keys a
// terminal sends (any bytes, cut anywhere between reads) and the session
// output it passes to the user's terminal. Neither may crash; the output
// filter writes the same bytes however its input is cut, the guard's reading
// of the alternate screen is the mode journal's, and a read's keys are sent
// whole unless the prefix key holds them back or ends the session.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cli/alt_screen.hpp"
#include "cli/attach_keys.hpp"
#include "cli/osc_filter.hpp"
#include "shared/journal_modes/journal_modes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);

  cli::attach::OscMarkerFilter whole;
  std::string once;
  whole.filter(bytes, once);
  cli::attach::OscMarkerFilter pieces;
  std::string twice;
  pieces.filter(bytes.substr(0, cut), twice);
  pieces.filter(bytes.substr(cut), twice);
  if (once != twice) std::abort();
  if (once.size() > bytes.size()) std::abort();

  cli::attach::AltScreen screen;
  screen.record(bytes);
  journal_modes::JournalModes journal;
  journal.record(bytes);
  if (screen.on() != journal.alt_screen_on()) std::abort();

  std::optional<std::string> pending;
  std::string sent;
  for (std::string_view read : {bytes.substr(0, cut), bytes.substr(cut)}) {
    auto decoded = cli::attach::keys::decode(read, pending);
    sent += decoded.input;
    if (decoded.action != cli::attach::keys::Action::none) return 0;
  }
  if (sent.size() + (pending ? pending->size() : 0) > bytes.size()) std::abort();
  if (bytes.find('\x1c') == std::string_view::npos &&
      bytes.find("\x1b[") == std::string_view::npos && sent != bytes) {
    std::abort();
  }
  return 0;
}
