// Lines of a whole replay that would only scroll past a pane's scrollback.
// Behind a flood of plain lines (`yes`, a log followed) nearly all of a
// replay is lines that the lines after them push out of the pane's
// scrollback: sent, they cost the host, the application and the page their
// bytes and the page their parsing, and leave nothing behind. Plain text
// (printable characters, CR, LF, HT) changes only cells and the cursor's
// place, so left out up to just after a CR LF that is followed by at least
// the scrollback plus two screens of plain CR LFs, the pane shows the same
// screen and scrollback: a screen of them brings the cursor to the bottom
// row's start wherever it stood, and the rest push everything before them
// out. Only CR LFs count: a bare line feed keeps the cursor's column, and
// where that column stands at the right margin, terminals differ in what the
// next character does.
// That holds only while the scroll region is the whole screen on the main
// screen, so nothing more is left out once a scroll region, a switch of
// screens or a C1 control has been seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace replay_compact {

class ScrolledPast {
 public:
  // `scrollback`: the lines the pane keeps above its screen.
  explicit ScrolledPast(std::size_t scrollback) : scrollback_(scrollback) {}

  // Reads the next grid's text of the replay (the texts in order, from the
  // replay's start) and leaves out of it what would scroll past; `rows` is
  // the grid's height.
  void leave_out(std::string& text, std::uint16_t rows);

  // Bytes left out so far.
  std::size_t left_out() const { return left_out_; }

 private:
  enum class State : std::uint8_t { ground, escape, csi, string, string_escape };

  // Reads one byte outside plain text; false once nothing may be left out.
  void step(unsigned char byte);
  void end_csi(unsigned char final_byte);

  std::size_t scrollback_;
  std::size_t left_out_ = 0;
  State state_ = State::ground;
  bool lead_c2_ = false;  // the last byte was 0xC2 (a C1 control may follow)
  bool unsafe_ = false;   // a scroll region, a screen switch or a C1 control was seen
  bool private_ = false;  // the control sequence read has a '?' marker
  std::uint32_t param_ = 0;
  bool switches_ = false;  // a parameter read so far names a screen switch or margins
};

}  // namespace replay_compact
