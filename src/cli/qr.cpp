#include "cli/qr.hpp"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace cli::qr {
namespace {

constexpr int quiet_zone = 4;

constexpr std::string_view colour_on = "\x1b[38;2;0;0;0m\x1b[48;2;255;255;255m";
constexpr std::string_view colour_off = "\x1b[0m";

// Indexed by (upper drawn) * 2 + (lower drawn).
constexpr std::string_view halves[] = {" ", "\u2584", "\u2580", "\u2588"};

struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
using Code = std::unique_ptr<QRcode, FreeCode>;

base::Result<Code> encode(std::string_view text) {
  errno = 0;
  // The string encoder picks numeric and alphanumeric runs where they save
  // space, so the code is as small as it can be; it stops at a NUL, so a
  // text holding one is encoded whole as plain bytes instead.
  QRcode* code =
      text.find('\0') == std::string_view::npos
          ? QRcode_encodeString(std::string(text).c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
          : QRcode_encodeData(static_cast<int>(text.size()),
                              reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_M);
  if (code != nullptr) return Code(code);
  if (errno == EINVAL && text.empty()) return base::fail("there is nothing to encode");
  if (errno == ERANGE) return base::fail("the text is too long for a QR code");
  return base::fail(std::string("the QR code could not be made: ") + std::strerror(errno));
}

}  // namespace

base::Result<std::vector<std::string>> render(std::string_view text, bool invert) {
  auto encoded = encode(text);
  if (!encoded) return std::move(encoded).take_error();
  const QRcode& code = **encoded;
  const int modules = code.width;
  const int side = modules + 2 * quiet_zone;

  // Whether the module at (row, column) of the quiet-zoned square is drawn;
  // rows past the end (the last line's missing lower row) never are.
  auto drawn = [&](int row, int column) {
    if (row >= side) return false;
    const int r = row - quiet_zone;
    const int c = column - quiet_zone;
    const bool inside = r >= 0 && r < modules && c >= 0 && c < modules;
    // Bit 0 of each module byte is its colour: 1 for dark.
    const bool dark = inside && (code.data[r * modules + c] & 1) != 0;
    return dark != invert;
  };

  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>((side + 1) / 2));
  for (int row = 0; row < side; row += 2) {
    std::string line;
    if (!invert) line += colour_on;
    for (int column = 0; column < side; ++column) {
      line += halves[drawn(row, column) * 2 + drawn(row + 1, column)];
    }
    if (!invert) line += colour_off;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace cli::qr
