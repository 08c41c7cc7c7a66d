// Feeds arbitrary program output to the mode journal, whole and cut at a
// point the first byte chooses, and checks that it never crashes and that
// the escape text it renders is stable: a fresh terminal that reads the
// rendered text reaches a state that renders to the same text again.
#include "shared/journal_modes/journal_modes.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using journal_modes::JournalModes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);

  JournalModes whole;
  whole.record(text);
  JournalModes pieces;
  pieces.record(text.substr(0, cut));
  pieces.record(text.substr(cut));

  for (const JournalModes* journal : {&whole, &pieces}) {
    std::string rendered = journal->render();
    JournalModes fresh;
    fresh.record(rendered);
    if (fresh.render() != rendered) std::abort();
    if (fresh.alt_screen_on() != journal->alt_screen_on()) std::abort();
    if (fresh.keyboard_flags() != journal->keyboard_flags()) std::abort();
  }
  return 0;
}
