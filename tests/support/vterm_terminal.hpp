// A terminal emulator that no one here wrote (libvterm), for tests that judge
// a replay by the screen it draws: cell by cell (characters, bold, reverse,
// the foreground colour where a character shows it, and on request the
// background colour), the cursor, the alternate screen and mouse mode.
// Header only; a test that includes it links libvterm.
#pragma once

#include <vterm.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vterm_test {

struct TerminalState {
  std::vector<std::string> cells;  // per row: each cell's characters and attributes
  int cursor_row = 0;
  int cursor_col = 0;
  bool alt_screen = false;
  int mouse = 0;

  friend bool operator==(const TerminalState&, const TerminalState&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const TerminalState& s) {
  out << "cursor " << s.cursor_row << "," << s.cursor_col << " alt " << s.alt_screen << " mouse "
      << s.mouse << "\n";
  for (const std::string& row : s.cells) out << "|" << row << "|\n";
  return out;
}

class Terminal {
 public:
  // `background`: cells show their background colour too, blank or not.
  explicit Terminal(int cols, int rows, bool background = false)
      : vt_(vterm_new(rows, cols), vterm_free), background_(background) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    callbacks_.settermprop = &Terminal::settermprop;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    // This emulator restores a cursor that was never saved with a zeroed pen;
    // terminals restore their defaults then, which a save at the start gives
    // it too (a restored-modes prefix may leave the alternate screen).
    feed(
        "\x1b"
        "7");
  }

  void feed(std::string_view bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }

  void resize(int cols, int rows) { vterm_set_size(vt_.get(), rows, cols); }

  TerminalState state() const {
    TerminalState s = state_;
    int rows = 0;
    int cols = 0;
    vterm_get_size(vt_.get(), &rows, &cols);
    for (int r = 0; r < rows; ++r) {
      std::string row;
      for (int c = 0; c < cols; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, {r, c}, &cell);
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
          row += std::to_string(cell.chars[i]);
          row += ' ';
        }
        if (cell.chars[0] == 0) row += "_ ";
        if (background_ && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) {
          VTermColor bg = cell.bg;
          vterm_screen_convert_color_to_rgb(screen_, &bg);
          row += "bg" + std::to_string(bg.rgb.red) + "." + std::to_string(bg.rgb.green) + "." +
                 std::to_string(bg.rgb.blue) + " ";
        }
        // Attributes only where a character shows them.
        if (cell.chars[0] != 0 && cell.chars[0] != ' ') {
          row += cell.attrs.bold ? "b" : "";
          row += cell.attrs.reverse ? "r" : "";
          VTermColor fg = cell.fg;
          vterm_screen_convert_color_to_rgb(screen_, &fg);
          row += std::to_string(fg.rgb.red) + "." + std::to_string(fg.rgb.green) + "." +
                 std::to_string(fg.rgb.blue) + " ";
        }
      }
      s.cells.push_back(std::move(row));
    }
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_.get()), &pos);
    s.cursor_row = pos.row;
    s.cursor_col = pos.col;
    return s;
  }

 private:
  static int settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Terminal*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->state_.alt_screen = value->boolean;
    if (prop == VTERM_PROP_MOUSE) self->state_.mouse = value->number;
    return 1;
  }

  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  TerminalState state_;
  bool background_ = false;
};

}  // namespace vterm_test
