// The QR code drawn with text: the exact lines for a fixed text, on a
// terminal and in a file; every drawn module checked against the encoder's
// own matrix for a real pairing link; and the texts that give no code.
#include "cli/qr.hpp"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/sample_link.hpp"

namespace cli::qr {
namespace {

constexpr std::string_view colour_on = "\x1b[38;2;0;0;0m\x1b[48;2;255;255;255m";
constexpr std::string_view colour_off = "\x1b[0m";

// "quorvane" at level M is a version 1 code: 21 modules and a 4-module quiet
// zone on each side make 29 columns and 29 rows, drawn on 15 lines.
const std::vector<std::string> quorvane_on_terminal = {
    "                             ", "                             ",
    "    █▀▀▀▀▀█ ▀█ ██ █▀▀▀▀▀█    ", "    █ ███ █ ▄█▄▄▄ █ ███ █    ",
    "    █ ▀▀▀ █ █▄ ▀█ █ ▀▀▀ █    ", "    ▀▀▀▀▀▀▀ █▄▀ ▀ ▀▀▀▀▀▀▀    ",
    "    ▀▄  █ ▀▀▀█  █▀█▀██▄ ▀    ", "    ▀ █ ▄ ▀ █▄█▄█▀ ▄▀  █     ",
    "    ▀▀▀▀▀ ▀▀██ █▄▀▀▀█▄ ▀▀    ", "    █▀▀▀▀▀█ ▀█▄▀ ▄█ █ ▀▀     ",
    "    █ ███ █ ▀▀  ███ ▄▀▄█▄    ", "    █ ▀▀▀ █   ▄▄█▀ ▄▀▀▀      ",
    "    ▀▀▀▀▀▀▀ ▀ ▀▀  ▀▀ ▀  ▀    ", "                             ",
    "                             ",
};

std::vector<std::string> lines_of(std::string_view text, bool invert) {
  auto rendered = render(text, invert);
  if (!rendered) {
    ADD_FAILURE() << rendered.error();
    return {};
  }
  return *rendered;
}

// Upper and lower module of each character, as drawn.
struct Cell {
  bool upper;
  bool lower;
};

std::vector<Cell> cells_of(std::string_view line) {
  std::vector<Cell> cells;
  while (!line.empty()) {
    if (line.starts_with(" ")) {
      cells.push_back({false, false});
      line.remove_prefix(1);
    } else if (line.starts_with("\u2588")) {
      cells.push_back({true, true});
      line.remove_prefix(3);
    } else if (line.starts_with("\u2580")) {
      cells.push_back({true, false});
      line.remove_prefix(3);
    } else if (line.starts_with("\u2584")) {
      cells.push_back({false, true});
      line.remove_prefix(3);
    } else {
      ADD_FAILURE() << "not a half block: " << line;
      break;
    }
  }
  return cells;
}

using Code = std::unique_ptr<QRcode, void (*)(QRcode*)>;

Code encoded_string(const std::string& text) {
  return Code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Reads the drawn modules back and checks each against the encoder's
// matrix: dark modules drawn on a terminal, light ones in a file, a light
// quiet zone of 4 all round, and nothing drawn below the last row.
void expect_same_modules(const QRcode& code, const std::vector<std::string>& lines, bool invert) {
  SCOPED_TRACE(invert ? "inverted" : "on a terminal");
  const int modules = code.width;
  const int side = modules + 8;
  auto dark = [&](int row, int column) {
    const int r = row - 4, c = column - 4;
    return r >= 0 && r < modules && c >= 0 && c < modules && (code.data[r * modules + c] & 1);
  };
  ASSERT_EQ(lines.size(), static_cast<std::size_t>((side + 1) / 2));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!invert) {
      ASSERT_TRUE(line.starts_with(colour_on) && line.ends_with(colour_off)) << i;
      line = line.substr(colour_on.size(), line.size() - colour_on.size() - colour_off.size());
    }
    const auto cells = cells_of(line);
    ASSERT_EQ(cells.size(), static_cast<std::size_t>(side)) << "line " << i;
    const int upper = static_cast<int>(2 * i);
    const int lower = upper + 1;
    for (int column = 0; column < side; ++column) {
      EXPECT_EQ(cells[column].upper, dark(upper, column) != invert) << upper << "," << column;
      const bool lower_drawn = lower < side && dark(lower, column) != invert;
      EXPECT_EQ(cells[column].lower, lower_drawn) << lower << "," << column;
    }
  }
}

TEST(QrRender, FixedTextOnATerminalIsDarkOnLightInColour) {
  const auto lines = lines_of("quorvane", false);
  ASSERT_EQ(lines.size(), quorvane_on_terminal.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], std::string(colour_on) + quorvane_on_terminal[i] + std::string(colour_off))
        << "line " << i;
  }
}

TEST(QrRender, FixedTextInAFileIsInvertedWithoutEscapes) {
  const auto lines = lines_of("quorvane", true);
  ASSERT_EQ(lines.size(), quorvane_on_terminal.size());
  // Every character turns into its complement, except on the last line,
  // whose missing lower row stays undrawn.
  auto complement = [](const std::string& line, bool last) {
    std::string out;
    for (const Cell& cell : cells_of(line)) {
      const bool upper = !cell.upper;
      const bool lower = !last && !cell.lower;
      out += upper && lower ? "\u2588" : upper ? "\u2580" : lower ? "\u2584" : " ";
    }
    return out;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], complement(quorvane_on_terminal[i], i + 1 == lines.size())) << i;
  }
  EXPECT_EQ(lines.front(), repeat("\u2588", 29));
  EXPECT_EQ(lines.back(), repeat("\u2580", 29));
}

TEST(QrRender, DrawnModulesAreTheEncodersForARealLink) {
  const std::string link = cli_test::sample_link();
  ASSERT_TRUE(link.starts_with("quorvane://pair/")) << link;
  const Code code = encoded_string(link);
  ASSERT_NE(code, nullptr);
  EXPECT_GT(code->version, 1);
  for (bool invert : {false, true}) expect_same_modules(*code, lines_of(link, invert), invert);
}

TEST(QrRender, ATextHoldingANulIsEncodedWhole) {
  const std::string text("a\0b", 3);
  const Code code(
      QRcode_encodeData(3, reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M),
      QRcode_free);
  ASSERT_NE(code, nullptr);
  expect_same_modules(*code, lines_of(text, true), true);
  // Cut at the NUL, it would be the code of "a" alone.
  EXPECT_NE(lines_of(text, true), lines_of("a", true));
}

TEST(QrRender, TextsWithoutACodeFail) {
  const std::string too_long(3000, 'a');
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "there is nothing to encode"},
      {too_long, "the text is too long for a QR code"},
  };
  for (const auto& c : cases) {
    for (bool invert : {false, true}) {
      auto rendered = render(c.text, invert);
      ASSERT_FALSE(rendered) << c.text.size();
      EXPECT_EQ(rendered.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace cli::qr
