// The bell scan where escape readers disagree, judged by a terminal emulator
// that no one here wrote (libvterm): the stream is cut at every position,
// and the scan must ring in a piece exactly when the emulator rings while
// reading that piece. The edges: a BEL inside an escape sequence rings and
// leaves the escape open for its final byte; a C1 terminator written as
// UTF-8 (0xC2 0x9C) is body text of a string, not its end.
#include <gtest/gtest.h>
#include <vterm.h>

#include <memory>
#include <string>
#include <string_view>

#include "host/core/bell_scan.hpp"

namespace {

class Emulator {
 public:
  Emulator() : vt_(vterm_new(24, 80), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    VTermState* state = vterm_obtain_state(vt_.get());
    callbacks_.bell = [](void* self) {
      ++static_cast<Emulator*>(self)->bells_;
      return 1;
    };
    vterm_state_set_callbacks(state, &callbacks_, this);
    vterm_state_reset(state, 1);
  }
  // Whether the emulator rang while reading `bytes`.
  bool rings(std::string_view bytes) {
    const int before = bells_;
    vterm_input_write(vt_.get(), bytes.data(), bytes.size());
    return bells_ != before;
  }

 private:
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermStateCallbacks callbacks_{};
  int bells_ = 0;
};

TEST(BellJudged, RingsWhereTheEmulatorRings) {
  const std::string cases[] = {
      "\x1b\x07]0;title\x07",  // the BEL rings; ']' opens the title
      "\x1b\x07(B\x07",        // the BEL rings; "(B" ends the escape
      "\x1b]0;t\xc2\x9c\x07",  // 0xC2 0x9C is body text: BEL ends it
      "\x1b]0;t\xc2\x9cx\x07"
      "after\x07",                       // only the BEL after it rings
      "\x1bP1$r\xc2\x9c\x07\x1b\\\x07",  // inside DCS the BEL is body text
      "\x1b\x1b]0;t\x07",                // an ESC restarts the sequence
      "a\xc2\x9b\x07",                   // 0xC2 0x9B is text: the BEL rings
  };
  for (const std::string& stream : cases) {
    for (std::size_t split = 0; split <= stream.size(); ++split) {
      const std::string_view first = std::string_view(stream).substr(0, split);
      const std::string_view second = std::string_view(stream).substr(split);
      Emulator emulator;
      core::BellScan scan;
      EXPECT_EQ(scan.scan(first), emulator.rings(first))
          << testing::PrintToString(stream) << " first piece, split " << split;
      EXPECT_EQ(scan.scan(second), emulator.rings(second))
          << testing::PrintToString(stream) << " second piece, split " << split;
    }
  }
}

}  // namespace
