// Feeds arbitrary program output to the mode journal, whole and cut at a
// point the first byte chooses, and checks that it never crashes and that
// the escape text it renders is stable: a fresh terminal that reads the
// rendered text reaches a state that renders to the same text again. The
// text is also marked in two pieces cut at that point, and every stretch
// between two points the second byte chooses is recorded from the marks,
// also with a head of it read in full: the same state as recording its
// bytes.
#include "shared/journal_modes/journal_modes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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

  std::vector<std::size_t> marks;
  JournalModes marking;
  marking.record(text.substr(0, cut), marks, 0);
  marking.record(text.substr(cut), marks, cut);
  if (!(marking == pieces)) std::abort();
  const std::size_t from = size > 1 ? data[1] % (text.size() + 1) : 0;
  JournalModes stretch_read;
  stretch_read.record(text.substr(0, from));
  JournalModes stretch_marked = stretch_read;
  for (std::size_t at = from; at < text.size();) {
    const std::size_t length = std::min<std::size_t>(text.size() - at, 1 + (at * 7919) % 97);
    stretch_read.record(text.substr(at, length));
    stretch_marked.record(text.substr(at, length), {marks, text.size(), at});
    if (!(stretch_read == stretch_marked)) std::abort();
    at += length;
  }
  // The same stretches with a head of up to 15 bytes read in full, as the
  // answer scan reads the bytes it held back.
  JournalModes held_read;
  JournalModes held_marked;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = std::min<std::size_t>(text.size() - at, 1 + (at * 7919) % 97);
    const std::size_t held = std::min<std::size_t>(length, (at + from) % 16);
    held_read.record(text.substr(at, length));
    held_marked.record(text.substr(at, length), held, {marks, text.size(), at + held});
    if (!(held_read == held_marked)) std::abort();
    at += length;
  }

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
